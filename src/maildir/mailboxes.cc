#include "maildir/mailboxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "fileio/paths.h"
#include "fileio/rename.h"
#include "fileio/unique_fd.h"
#include "maildir/folder.h"
#include "maildir/scan.h"

namespace zu::maildir {

namespace {

constexpr mode_t directoryMode = 0700;
constexpr mode_t fileMode = 0600;
constexpr const char* subdirectories[] = {"cur", "new", "tmp"};
constexpr const char* folderMark = "maildirfolder";
// Another procedure may make the same mailbox meanwhile: what was missing a
// moment ago may be there now, and is looked at again.
constexpr int looks = 3;

std::atomic<unsigned> creationCounter{0};

bool isDirectoryAt(int dirFd, const char* name) noexcept {
    struct stat status {};
    return ::fstatat(dirFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

bool isMailboxAt(const std::string& path) noexcept {
    const fileio::UniqueFd dir = fileio::openAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
    return dir && isDirectoryAt(dir.get(), "cur") && isDirectoryAt(dir.get(), "new");
}

// How making a directory went: what came of it, or the error number of the
// call that failed.
struct Made {
    std::optional<Creation> creation;
    int error = 0;

    static Made failedNow() noexcept { return {std::nullopt, errno}; }
};

// Makes what a mailbox directory lacks: cur/, new/, tmp/ and, for a folder,
// the maildirfolder file.
Made complete(int dirFd, bool folder) noexcept {
    bool made = false;
    for (const char* sub : subdirectories) {
        if (::mkdirat(dirFd, sub, directoryMode) == 0) {
            made = true;
        } else if (errno != EEXIST) {
            return Made::failedNow();
        } else if (!isDirectoryAt(dirFd, sub)) {
            return {std::nullopt, ENOTDIR};  // a file or a link in its place
        }
    }
    if (folder) {
        const fileio::UniqueFd mark =
            fileio::openAt(dirFd, folderMark, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, fileMode);
        if (mark) {
            made = true;
        } else if (errno != EEXIST) {
            return Made::failedNow();
        }
    }
    if (made && !fileio::syncFd(dirFd)) {
        return Made::failedNow();
    }
    return {made ? Creation::created : Creation::existed, 0};
}

// Removes a directory tree this process made and filled with empty entries.
void removeMade(int parentFd, const std::string& name) noexcept {
    const fileio::UniqueFd dir =
        fileio::openAt(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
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
Made makeWhole(int parentFd, const std::string& name, int scratchFd, bool folder) {
    const std::string temporary = ".zuvovade-new." + std::to_string(::getpid()) + "." +
                                  std::to_string(creationCounter.fetch_add(1));
    if (::mkdirat(scratchFd, temporary.c_str(), directoryMode) != 0) {
        return Made::failedNow();
    }
    {
        const fileio::UniqueFd dir =
            fileio::openAt(scratchFd, temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        const Made filled = dir ? complete(dir.get(), folder) : Made::failedNow();
        if (!filled.creation) {
            removeMade(scratchFd, temporary);
            return filled;
        }
    }
    if (!fileio::renameDirectoryNoReplace(scratchFd, temporary.c_str(), parentFd, name.c_str())) {
        const Made renamed = Made::failedNow();
        removeMade(scratchFd, temporary);
        // Made meanwhile by someone else: it is there now.
        return renamed.error == EEXIST ? Made{Creation::existed, 0} : renamed;
    }
    if (!fileio::syncFd(parentFd) || (scratchFd != parentFd && !fileio::syncFd(scratchFd))) {
        return Made::failedNow();
    }
    return {Creation::created, 0};
}

// The mailbox directory `name` in `parentFd`: left as it is when it is a
// mailbox (it holds cur/ and new/; it may be a link), made a Maildir when it
// is an empty directory, and made whole when it is missing. Anything else in
// the way (a file, a link to nothing, a directory holding other things)
// fails.
Made ensureMailboxDirectory(int parentFd, const std::string& name, int scratchFd, bool folder) {
    for (int look = 0; look < looks; ++look) {
        const fileio::UniqueFd dir = fileio::openAt(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY);
        if (dir) {
            if (isDirectoryAt(dir.get(), "cur") && isDirectoryAt(dir.get(), "new")) {
                return {Creation::existed, 0};
            }
            const std::optional<std::vector<DirectoryEntry>> entries = readDirectory(dir.get());
            if (!entries) {
                return Made::failedNow();
            }
            if (entries->size() > 2) {  // more than "." and ".."
                return {std::nullopt, ENOTEMPTY};
            }
            const Made completed = complete(dir.get(), folder);
            return completed.creation ? Made{Creation::created, 0} : completed;
        }
        if (errno != ENOENT) {
            return Made::failedNow();
        }
        struct stat entry {};
        if (::fstatat(parentFd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;  // made just now, or a link to nothing
        }
        const Made made = makeWhole(parentFd, name, scratchFd, folder);
        if (!made.creation || *made.creation != Creation::existed) {
            return made;
        }
    }
    return {std::nullopt, EEXIST};  // in the way: a link to nothing, or what is no mailbox
}

}  // namespace

fileio::Result<Creation> createMailbox(std::string_view name, std::string_view access) {
    const std::optional<std::string> directory = mailboxDirectory(name, access);
    if (!directory) {
        return access.empty() ? fileio::refused({}, "the access value is empty")
                              : fileio::refused({}, mailboxNameRefusal(name));
    }
    // A folder of such a name that another program made is there to use;
    // none is made.
    if (std::string refusal = folderCreationRefusal(name);
        !refusal.empty() && !isMailboxAt(*directory)) {
        return fileio::refused({}, refusal);
    }
    const fileio::PathParts maildirPath = fileio::splitPath(access);
    if (maildirPath.name.empty() || maildirPath.name == "." || maildirPath.name == "..") {
        return fileio::refused(access, "is no place for a Maildir");
    }
    const fileio::UniqueFd parent =
        fileio::openAt(AT_FDCWD, maildirPath.directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (!parent) {
        return fileio::failedAt("cannot open", maildirPath.directory);
    }
    const Made maildir = ensureMailboxDirectory(parent.get(), maildirPath.name, parent.get(), false);
    if (!maildir.creation) {
        return fileio::failedWith("cannot make the Maildir", access, maildir.error);
    }
    if (*directory == access) {
        return *maildir.creation;
    }
    const fileio::UniqueFd root = fileio::openAt(AT_FDCWD, std::string(access).c_str(),
                                                 O_RDONLY | O_DIRECTORY);
    if (!root) {
        return fileio::failedAt("cannot open", access);
    }
    // A folder is made in tmp/, out of sight of programs listing folders;
    // in the Maildir itself when it has no tmp/.
    const fileio::UniqueFd tmp =
        fileio::openAt(root.get(), "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    const std::string folderEntry = fileio::splitPath(*directory).name;
    const Made folder =
        ensureMailboxDirectory(root.get(), folderEntry, tmp ? tmp.get() : root.get(), true);
    if (!folder.creation) {
        return fileio::failedWith("cannot make the folder", *directory, folder.error);
    }
    return *maildir.creation == Creation::created || *folder.creation == Creation::created
               ? Creation::created
               : Creation::existed;
}

fileio::Result<std::vector<std::string>> folderNames(std::string_view access) {
    const std::string path(access);
    const fileio::UniqueFd root = fileio::openAt(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY);
    if (!root) {
        return fileio::failedAt("cannot open", path);
    }
    for (const char* sub : {"cur", "new"}) {
        if (!isDirectoryAt(root.get(), sub)) {
            return fileio::refused(path, "is not a Maildir");
        }
    }
    const std::optional<std::vector<DirectoryEntry>> entries = readDirectory(root.get());
    if (!entries) {
        return fileio::failedAt("cannot read", path);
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
