// Small POSIX file helpers shared by the Maildir store and the package's
// file copy: an owning descriptor and the loops that read, write and copy
// whole files.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <utility>

namespace zu::fileio {

// Move-only owner of a file descriptor. The destructor closes it once and
// never retries close() on EINTR (the descriptor is gone either way on Linux);
// call close() explicitly where its result matters.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }

    void reset(int fd = -1) noexcept;
    // Closes now and reports whether the kernel accepted the close.
    [[nodiscard]] bool close() noexcept;

private:
    int fd_ = -1;
};

// The calls below report failure with false (or an invalid descriptor, or
// -1) and errno set by the call that failed, for the caller to take at once.

// open()/openat() that retry on EINTR.
[[nodiscard]] UniqueFd openAt(int dirFd, const char* path, int flags, mode_t mode = 0) noexcept;

// Writes all bytes, retrying short writes and EINTR.
[[nodiscard]] bool writeAll(int fd, const char* data, std::size_t length) noexcept;

// Reads up to length bytes, retrying EINTR; -1 on error.
[[nodiscard]] ssize_t readSome(int fd, char* data, std::size_t length) noexcept;

// Copies everything from the current offset of `from` to the end of file
// into `to`, using in-kernel copying where the file systems allow it. A copy
// that ends before `from` reaches `size` bytes (the size the file had when it
// was opened) is a failure, with errno EIO: some file systems answer a failed
// read with an early end.
[[nodiscard]] bool copyData(int from, int to, off_t size) noexcept;

// fsync() with EINTR retried.
[[nodiscard]] bool syncFd(int fd) noexcept;

}  // namespace zu::fileio
