/*
 * Implements the owning descriptor and the retrying system call loops. A copy goes through
 * copyData, which tries the kernel's own copy first, falls back to a heap buffer when that is
 * unsupported, and finally compares the source offset with the expected size. Both ways advance
 * the descriptors' own offsets, which is what makes that last check possible.
 */
#include "fileio/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace zu::fileio {

namespace {
// Large enough that the fallback copy makes few system calls.
constexpr std::size_t copyChunk = 128 * 1024;
}  // namespace

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
}

bool UniqueFd::close() noexcept {
    if (fd_ < 0) {
        return false;
    }
    // The member becomes -1 before the call, so the destructor cannot close the same number again
    // after another thread has been given it. EINTR counts as success because the descriptor is
    // already released.
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0 || errno == EINTR;
}

UniqueFd openAt(int dirFd, const char* path, int flags, mode_t mode) noexcept {
    int fd;
    do {
        fd = ::openat(dirFd, path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

bool writeAll(int fd, const char* data, std::size_t length) noexcept {
    // Handles short writes: if 10 bytes are asked for and 4 are taken, data moves on by 4 and the
    // next call asks for 6. A length of zero succeeds without any write.
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written <= 0) {
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written == 0) {
                errno = EIO;  // a write that takes nothing would never finish
            }
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

ssize_t readSome(int fd, char* data, std::size_t length) noexcept {
    ssize_t got;
    do {
        got = ::read(fd, data, length);
    } while (got < 0 && errno == EINTR);
    return got;
}

namespace {

// copy_file_range is refused across some file system pairs and by some file
// systems altogether; those errors mean "copy by hand", not failure.
bool kernelCopyUnsupported(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF || error == EPERM;
}

enum class KernelCopy { done, failed, unsupported };

KernelCopy copyInKernel(int from, int to) noexcept {
    bool copiedAny = false;
    for (;;) {
        // Null offsets make the kernel use and advance both file offsets. Each call asks for at
        // most 1 MiB, eight times the 128 KiB chunk.
        const ssize_t moved = ::copy_file_range(from, nullptr, to, nullptr, copyChunk * 8, 0);
        if (moved == 0) {
            return KernelCopy::done;
        }
        if (moved < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Falling back is allowed only while nothing has been copied; after that, even an
            // error from the unsupported list is a failure.
            return !copiedAny && kernelCopyUnsupported(errno) ? KernelCopy::unsupported
                                                              : KernelCopy::failed;
        }
        copiedAny = true;
    }
}

bool copyThroughBuffer(int from, int to) noexcept {
    // On the heap: interpreter threads may run on small stacks.
    const std::unique_ptr<char[]> buffer(new (std::nothrow) char[copyChunk]);
    if (!buffer) {
        errno = ENOMEM;
        return false;
    }
    for (;;) {
        const ssize_t got = readSome(from, buffer.get(), copyChunk);
        if (got == 0) {
            return true;
        }
        // The sign is tested first, since a negative count cast to size_t would become a huge
        // length.
        if (got < 0 || !writeAll(to, buffer.get(), static_cast<std::size_t>(got))) {
            return false;
        }
    }
}

}  // namespace

namespace {

bool copyToEnd(int from, int to) noexcept {
    switch (copyInKernel(from, to)) {
    case KernelCopy::done:
        return true;
    case KernelCopy::failed:
        return false;
    case KernelCopy::unsupported:
        return copyThroughBuffer(from, to);
    }
    return false;
}

}  // namespace

bool copyData(int from, int to, off_t size) noexcept {
    if (!copyToEnd(from, to)) {
        return false;
    }
    const off_t reached = ::lseek(from, 0, SEEK_CUR);
    if (reached < 0) {
        return false;
    }
    // With a size of 1000, a source that ends at offset 600 fails with EIO. A file that has grown
    // since it was opened passes, as reaching more than size is accepted.
    if (reached < size) {
        errno = EIO;
        return false;
    }
    return true;
}

bool syncFd(int fd) noexcept {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace zu::fileio
