// Opening a file that must be a regular file, for reading.
#pragma once

#include <sys/stat.h>

#include "fileio/unique_fd.h"

namespace zu::fileio {

enum class Links { follow, refuse };

// Opens `path` for reading when it is a regular file; an invalid descriptor
// otherwise. A named pipe or device is refused at once rather than waited on.
// With Links::refuse a symbolic link is refused too. `status` receives the
// file's status when given.
[[nodiscard]] UniqueFd openRegularFile(const char* path, Links links,
                                       struct stat* status = nullptr) noexcept;

}  // namespace zu::fileio
