#include "fileio/regular_file.h"

#include <fcntl.h>

namespace zu::fileio {

UniqueFd openRegularFile(const char* path, struct stat* status) noexcept {
    // O_NONBLOCK makes opening a named pipe return at once, to be refused
    // below; reads of a regular file never block, so it can stay set.
    UniqueFd fd = openAt(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    struct stat own {};
    struct stat& seen = status != nullptr ? *status : own;
    if (!fd || ::fstat(fd.get(), &seen) != 0 || !S_ISREG(seen.st_mode)) {
        return UniqueFd();
    }
    return fd;
}

}  // namespace zu::fileio
