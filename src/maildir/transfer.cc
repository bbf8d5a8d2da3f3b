#include "maildir/transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fileio/rename.h"
#include "fileio/temporary_entry.h"
#include "fileio/unique_fd.h"
#include "maildir/delivery.h"

namespace zu::maildir {

namespace {

constexpr mode_t tmpMode = 0700;
constexpr int temporaryNameAttempts = 5;

fileio::UniqueFd openTmp(int rootFd) noexcept {
    if (::mkdirat(rootFd, "tmp", tmpMode) != 0 && errno != EEXIST) {
        return fileio::UniqueFd();
    }
    return fileio::openAt(rootFd, "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

bool fillLike(int source, const struct stat& status, fileio::UniqueFd file) {
    const timespec times[2] = {status.st_atim, status.st_mtim};
    return ::lseek(source, 0, SEEK_SET) == 0 &&
           fileio::copyData(source, file.get(), status.st_size) &&
           ::fchmod(file.get(), status.st_mode & 0777) == 0 &&
           ::futimens(file.get(), times) == 0 && fileio::syncFd(file.get()) && file.close();
}

// A link never replaces a file; file systems without hard links get a
// rename that does not either.
bool linkNoReplace(int fromFd, const std::string& fromName, int toFd,
                   const std::string& toName) noexcept {
    if (::linkat(fromFd, fromName.c_str(), toFd, toName.c_str(), 0) == 0) {
        return true;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
        return false;
    }
    return fileio::renameNoReplace(fromFd, fromName.c_str(), toFd, toName.c_str());
}

}  // namespace

Transfer copyIntoMaildir(int source, int targetRootFd, int targetDirFd, const std::string& name) {
    struct stat status {};
    if (::fstat(source, &status) != 0) {
        return Transfer::failed;
    }
    const fileio::UniqueFd tmp = openTmp(targetRootFd);
    if (!tmp) {
        return Transfer::failed;
    }
    // A name of its own in tmp/ for each attempt: what an attempt that was
    // killed left there is never in the way of the next.
    std::string temporaryName;
    fileio::UniqueFd file;
    for (int attempt = 0; attempt < temporaryNameAttempts && !file; ++attempt) {
        temporaryName = freshUniqueName();
        file = fileio::openAt(tmp.get(), temporaryName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (!file && errno != EEXIST) {
            return Transfer::failed;
        }
    }
    if (!file) {
        return Transfer::failed;
    }
    // Removed on every way out: after the link, the name in tmp/ is a
    // second name of the copy.
    const fileio::TemporaryEntry temporary(tmp.get(), temporaryName);
    if (!fillLike(source, status, std::move(file))) {
        return Transfer::failed;
    }
    if (!linkNoReplace(tmp.get(), temporaryName, targetDirFd, name)) {
        return errno == EEXIST ? Transfer::nameTaken : Transfer::failed;
    }
    if (!fileio::syncFd(targetDirFd)) {
        const int error = errno;
        ::unlinkat(targetDirFd, name.c_str(), 0);
        errno = error;
        return Transfer::failed;
    }
    return Transfer::done;
}

}  // namespace zu::maildir
