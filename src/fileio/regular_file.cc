/*
 * Opens files for reading and hands back a descriptor only once the opened file proves regular,
 * telling failures as a Result for paths and as an enum with errno for names in an open directory.
 */
#include "fileio/regular_file.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace zu::fileio {

namespace {

// O_NONBLOCK makes opening a named pipe return at once, to be refused by
// onlyRegular; reads of a regular file never block, so it can stay set.
constexpr int readingFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

// Checks the open descriptor, not the path, so the file judged is the one that will be read even
// if the name changes meanwhile.
[[nodiscard]] Result<UniqueFd> onlyRegular(UniqueFd fd, const char* path, struct stat* status) {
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

}  // namespace

Result<UniqueFd> openRegularFile(const char* path, struct stat* status) {
    UniqueFd fd = openAt(AT_FDCWD, path, readingFlags);
    if (!fd) {
        return failedAt("cannot read", path);
    }
    return onlyRegular(std::move(fd), path, status);
}

Result<UniqueFd> openStoreFileIfThere(const char* path, struct stat* status) {
    // With O_NOFOLLOW even a dangling link fails with ELOOP, not ENOENT, so it is reported as a
    // failure and not taken for a missing file.
    UniqueFd fd = openAt(AT_FDCWD, path, readingFlags | O_NOFOLLOW);
    if (!fd) {
        if (errno == ENOENT) {
            return UniqueFd();
        }
        return failedAt("cannot read", path);
    }
    return onlyRegular(std::move(fd), path, status);
}

OpenedAt openRegularAt(int dirFd, const char* name, UniqueFd& file, struct stat& status) noexcept {
    file = openAt(dirFd, name, readingFlags | O_NOFOLLOW);
    if (!file) {
        return OpenedAt::openFailed;
    }
    if (::fstat(file.get(), &status) != 0) {
        // Kept across the reset, since closing the descriptor may change errno.
        const int error = errno;
        file.reset();
        errno = error;
        return OpenedAt::statusFailed;
    }
    if (!S_ISREG(status.st_mode)) {
        file.reset();
        return OpenedAt::notRegular;
    }
    return OpenedAt::opened;
}

// A symbolic link answers notRegular here, as its own status is read, while openRegularAt answers
// openFailed for it.
StatusAt regularStatusAt(int dirFd, const char* name, struct stat& status) noexcept {
    if (::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return StatusAt::failed;
    }
    return S_ISREG(status.st_mode) ? StatusAt::regular : StatusAt::notRegular;
}

}  // namespace zu::fileio
