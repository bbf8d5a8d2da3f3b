#include "fileio/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zu::fileio {

namespace {

// The errors of a file system, or a kernel, that does not take the flag.
bool flagRefused(int error) noexcept { return error == EINVAL || error == ENOSYS; }

bool hardLinksRefused(int error) noexcept {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

bool renameUnlessThere(int fromDir, const char* from, int toDir, const char* to) noexcept {
    struct stat target {};
    if (::fstatat(toDir, to, &target, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (errno != ENOENT) {
        return false;
    }
    return ::renameat(fromDir, from, toDir, to) == 0;
}

}  // namespace

bool renameNoReplace(int fromDir, const char* from, int toDir, const char* to) noexcept {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (!flagRefused(errno)) {
        return false;
    }
    if (::linkat(fromDir, from, toDir, to, 0) != 0) {
        return hardLinksRefused(errno) && renameUnlessThere(fromDir, from, toDir, to);
    }
    if (::unlinkat(fromDir, from, 0) == 0) {
        return true;
    }
    // Gone under its old name already: another program renamed, moved or
    // deleted it between the link and the unlink (two hosts moving one
    // message into two folders each link it first). The link goes again and
    // the rename fails as one that found no file: of two renames of one
    // file, only one succeeds.
    const int error = errno;
    ::unlinkat(toDir, to, 0);
    errno = error;
    return false;
}

bool renameDirectoryNoReplace(int fromDir, const char* from, int toDir, const char* to) noexcept {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    return flagRefused(errno) && renameUnlessThere(fromDir, from, toDir, to);
}

}  // namespace zu::fileio
