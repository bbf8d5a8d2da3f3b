// Opening a file that must be a regular file, for reading.
#pragma once

#include <sys/stat.h>

#include "fileio/failure.h"
#include "fileio/unique_fd.h"

namespace zu::fileio {

// Opens `path` for reading when it is a regular file, or a symbolic link to
// one. A named pipe or device is refused at once rather than waited on.
// `status` receives the file's status when given.
[[nodiscard]] Result<UniqueFd> openRegularFile(const char* path, struct stat* status = nullptr);

}  // namespace zu::fileio
