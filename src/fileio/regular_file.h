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

// Opens a file that the mail store keeps beside the mail (a keyword list, a
// quota file) when it is a regular file: a symbolic link in its place is
// refused, not followed. An empty descriptor when there is no such file.
// `status` as above.
[[nodiscard]] Result<UniqueFd> openStoreFileIfThere(const char* path,
                                                    struct stat* status = nullptr);

}  // namespace zu::fileio
