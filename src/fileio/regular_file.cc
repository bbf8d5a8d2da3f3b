#include "fileio/regular_file.h"

#include <fcntl.h>

namespace zu::fileio {

Result<UniqueFd> openRegularFile(const char* path, struct stat* status) {
    // O_NONBLOCK makes opening a named pipe return at once, to be refused
    // below; reads of a regular file never block, so it can stay set.
    UniqueFd fd = openAt(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        return failedAt("cannot read", path);
    }
    struct stat own {};
    struct stat& seen = status != nullptr ? *status : own;
    if (::fstat(fd.get(), &seen) != 0) {
        return failedAt("cannot read", path);
    }
    if (!S_ISREG(seen.st_mode)) {
        return refused(path, "is not a regular file");
    }
    return fd;
}

}  // namespace zu::fileio
