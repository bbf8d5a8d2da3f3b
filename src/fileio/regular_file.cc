#include "fileio/regular_file.h"

#include <fcntl.h>

namespace zu::fileio {

UniqueFd openRegularFile(const char* path, Links links, struct stat* status) noexcept {
    // O_NONBLOCK makes opening a FIFO return at once; it is cleared again for
    // the regular file that is kept, so reads never see EAGAIN.
    const int noFollow = links == Links::refuse ? O_NOFOLLOW : 0;
    UniqueFd fd = openAt(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | noFollow);
    struct stat own {};
    struct stat& seen = status != nullptr ? *status : own;
    if (!fd || ::fstat(fd.get(), &seen) != 0 || !S_ISREG(seen.st_mode)) {
        return UniqueFd();
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return UniqueFd();
    }
    return fd;
}

}  // namespace zu::fileio
