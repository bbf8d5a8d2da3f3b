#include "maildir/mailboxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "fileio/failure_text.h"
#include "fileio/rename.h"
#include "fileio/unique_fd.h"
#include "maildir/folder.h"
#include "maildir/listing.h"
#include "maildir/listing_cache.h"

namespace zu::maildir {

namespace {

constexpr mode_t directoryMode = 0700;
constexpr mode_t fileMode = 0600;
constexpr const char* subdirectories[] = {"cur", "new", "tmp"};
constexpr const char* folderMark = "maildirfolder";

std::atomic<unsigned> creationCounter{0};

bool isDirectoryAt(int dirFd, const char* name) noexcept {
    struct stat status {};
    return ::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// A directory that holds cur/ and new/ at `path` (which may be a link).
bool isMailboxAt(const std::string& path) noexcept {
    const fileio::UniqueFd dir = fileio::openAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
    return dir && isDirectoryAt(dir.get(), "cur") && isDirectoryAt(dir.get(), "new");
}

// Makes what a mailbox directory lacks: cur/, new/, tmp/ and, for a folder,
// the maildirfolder file. Sets `made` when it made anything.
bool complete(int dirFd, bool folder, bool& made) noexcept {
    for (const char* sub : subdirectories) {
        if (::mkdirat(dirFd, sub, directoryMode) == 0) {
            made = true;
        } else if (errno != EEXIST || !isDirectoryAt(dirFd, sub)) {
            if (errno == EEXIST) {
                errno = ENOTDIR;  // a file or a link in its place
            }
            return false;
        }
    }
    if (folder) {
        const fileio::UniqueFd mark =
            fileio::openAt(dirFd, folderMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fileMode);
        if (mark) {
            made = true;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    return !made || fileio::syncFd(dirFd);
}

// Removes a directory tree this process made and filled with empty entries.
void removeMade(int parentFd, const std::string& name) noexcept {
    const fileio::UniqueFd dir = fileio::openAt(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (dir) {
        for (const char* sub : subdirectories) {
            ::unlinkat(dir.get(), sub, AT_REMOVEDIR);
        }
        ::unlinkat(dir.get(), folderMark, 0);
    }
    ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Makes the mailbox directory `name` in `parentFd` whole under a temporary
// name in `scratchFd` (a directory on the same file system), then renames
// it into place without replacing anything.
Creation makeWhole(int parentFd, const std::string& name, int scratchFd, bool folder) {
    std::string temporary = ".zuvovade-new." + std::to_string(::getpid()) + "." +
                            std::to_string(creationCounter.fetch_add(1));
    if (::mkdirat(scratchFd, temporary.c_str(), directoryMode) != 0) {
        return Creation::failed;
    }
    bool made = false;
    {
        const fileio::UniqueFd dir =
            fileio::openAt(scratchFd, temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!dir || !complete(dir.get(), folder, made)) {
            const int error = errno;
            removeMade(scratchFd, temporary);
            errno = error;
            return Creation::failed;
        }
    }
    if (!fileio::renameDirectoryNoReplace(scratchFd, temporary.c_str(), parentFd, name.c_str())) {
        const int error = errno;
        removeMade(scratchFd, temporary);
        // Made meanwhile by someone else: it is there now.
        errno = error;
        return error == EEXIST ? Creation::existed : Creation::failed;
    }
    if (!fileio::syncFd(parentFd) || (scratchFd != parentFd && !fileio::syncFd(scratchFd))) {
        return Creation::failed;
    }
    return Creation::created;
}

// The mailbox directory `name` in `parentFd`: left as it is when it is a
// mailbox (it holds cur/ and new/; it may be a link), made a Maildir when it
// is an empty directory, and made whole when it is missing. Anything else in
// the way (a file, a link to nothing, a directory holding other things)
// fails.
Creation ensureMailboxDirectory(int parentFd, const std::string& name, int scratchFd, bool folder) {
    // Another procedure may make the same mailbox meanwhile: what was
    // missing a moment ago may be there now, and is looked at again.
    constexpr int looks = 3;
    for (int look = 0; look < looks; ++look) {
        const fileio::UniqueFd dir = fileio::openAt(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir) {
            if (isDirectoryAt(dir.get(), "cur") && isDirectoryAt(dir.get(), "new")) {
                return Creation::existed;
            }
            std::optional<std::vector<DirectoryEntry>> entries = readDirectory(dir.get());
            if (!entries || entries->size() > 2) {  // more than "." and ".."
                errno = entries ? ENOTEMPTY : errno;
                return Creation::failed;
            }
            bool made = false;
            return complete(dir.get(), folder, made) ? Creation::created : Creation::failed;
        }
        if (errno != ENOENT) {
            return Creation::failed;
        }
        struct stat entry {};
        if (::fstatat(parentFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;  // made just now, or a link to nothing
        }
        const Creation made = makeWhole(parentFd, name, scratchFd, folder);
        if (made != Creation::existed) {
            return made;
        }
    }
    errno = EEXIST;  // in the way: a link to nothing, or what is no mailbox
    return Creation::failed;
}

struct SplitPath {
    std::string parent;
    std::string base;
};

SplitPath splitPath(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {".", std::string(path)};
    }
    return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

Creation combined(Creation maildir, Creation folder) {
    if (maildir == Creation::failed || folder == Creation::failed) {
        return Creation::failed;
    }
    return maildir == Creation::created || folder == Creation::created ? Creation::created
                                                                        : Creation::existed;
}

}  // namespace

Creation createMailbox(std::string_view name, std::string_view access, std::string& why) {
    const std::optional<std::string> directory = mailboxDirectory(name, access);
    if (!directory) {
        why = access.empty() ? "the access value is empty" : mailboxNameRefusal(name);
        return Creation::failed;
    }
    // A folder of such a name that another program made is there to use;
    // none is made.
    if (std::string refusal = folderCreationRefusal(name);
        !refusal.empty() && !isMailboxAt(*directory)) {
        why = std::move(refusal);
        return Creation::failed;
    }
    const SplitPath maildirPath = splitPath(access);
    if (maildirPath.base.empty() || maildirPath.base == "." || maildirPath.base == "..") {
        why = "cannot make a Maildir at " + std::string(access);
        return Creation::failed;
    }
    const fileio::UniqueFd parent =
        fileio::openAt(AT_FDCWD, maildirPath.parent.c_str(), O_RDONLY | O_DIRECTORY);
    if (!parent) {
        why = fileio::failureText("cannot open", maildirPath.parent, errno);
        return Creation::failed;
    }
    const Creation maildir =
        ensureMailboxDirectory(parent.get(), maildirPath.base, parent.get(), false);
    if (maildir == Creation::failed) {
        why = fileio::failureText("cannot make the Maildir", access, errno);
        return Creation::failed;
    }
    if (*directory == access) {
        return maildir;
    }
    const fileio::UniqueFd root = fileio::openAt(AT_FDCWD, std::string(access).c_str(),
                                                 O_RDONLY | O_DIRECTORY);
    if (!root) {
        why = fileio::failureText("cannot open", access, errno);
        return Creation::failed;
    }
    // A folder is made in tmp/, out of sight of programs listing folders;
    // in the Maildir itself when it has no tmp/.
    const fileio::UniqueFd tmp =
        fileio::openAt(root.get(), "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    const std::string folderEntry = splitPath(*directory).base;
    const Creation folder = ensureMailboxDirectory(root.get(), folderEntry,
                                                   tmp ? tmp.get() : root.get(), true);
    if (folder == Creation::failed) {
        why = fileio::failureText("cannot make the folder", *directory, errno);
    }
    return combined(maildir, folder);
}

std::optional<std::vector<std::string>> folderNames(std::string_view access, std::string& why) {
    const std::string path(access);
    const fileio::UniqueFd root = fileio::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!root) {
        why = fileio::failureText("cannot open", path, errno);
        return std::nullopt;
    }
    for (const char* sub : {"cur", "new"}) {
        if (!isDirectoryAt(root.get(), sub)) {
            why = fileio::failureText("not a Maildir:", path, 0);
            return std::nullopt;
        }
    }
    std::optional<std::vector<DirectoryEntry>> entries = readDirectory(root.get());
    if (!entries) {
        why = fileio::failureText("cannot read", path, errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : *entries) {
        std::optional<std::string> name = folderMailboxName(entry.name);
        // Only what the other functions open: a folder may be a link, its
        // cur/ and new/ may not.
        if (!name) {
            continue;
        }
        const fileio::UniqueFd folder =
            fileio::openAt(root.get(), entry.name.c_str(), O_PATH | O_DIRECTORY);
        if (folder && isDirectoryAt(folder.get(), "cur") && isDirectoryAt(folder.get(), "new")) {
            names.push_back(std::move(*name));
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zu::maildir
