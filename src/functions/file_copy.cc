#include "functions/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "fileio/failure_text.h"
#include "fileio/temporary_entry.h"
#include "fileio/unique_fd.h"

namespace zu {

namespace {

struct TargetParts {
    std::string directory;
    std::string name;
};

TargetParts splitTarget(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    if (slash == std::string::npos) {
        return {".", target};
    }
    return {slash == 0 ? "/" : target.substr(0, slash), target.substr(slash + 1)};
}

// The per-process counter that keeps concurrent copies' temporary names apart.
std::atomic<unsigned> temporaryCounter{0};
constexpr int temporaryNameAttempts = 100;
// Leaves room in a 255-byte file name for the suffix.
constexpr std::size_t longestTemporaryBase = 200;

fileio::UniqueFd createTemporary(int directoryFd, const std::string& baseName, std::string& chosen) {
    // A dot name keeps the half-written copy out of plain listings.
    for (int attempt = 0; attempt < temporaryNameAttempts; ++attempt) {
        chosen.assign(1, '.');
        chosen.append(baseName, 0, longestTemporaryBase);
        chosen.append(".tmp");
        chosen.append(std::to_string(::getpid()));
        chosen.append(1, '.');
        chosen.append(std::to_string(temporaryCounter.fetch_add(1, std::memory_order_relaxed)));
        fileio::UniqueFd fd = fileio::openAt(directoryFd, chosen.c_str(),
                                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
        if (fd || errno != EEXIST) {
            return fd;
        }
    }
    return fileio::UniqueFd();
}

// What the rename would replace, when that must not be replaced: the source
// itself (a hard link to it, or its own path spelled any way), since the copy
// would then stand where the message was and removing the message would take
// the copy; or something that is neither a file nor a link (a named pipe, a
// socket, a device node such as /dev/null), which a copy must never turn into
// a file. Empty when the target may be replaced or is not there.
std::string whyTargetStays(int directoryFd, const std::string& name, const struct stat& source) {
    struct stat target {};
    if (::fstatat(directoryFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    if (target.st_dev == source.st_dev && target.st_ino == source.st_ino) {
        return "is the message's own file";
    }
    if (!S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) {
        return "is neither a regular file nor a symbolic link";
    }
    return {};
}

bool failedAt(std::string& why, std::string_view step, std::string_view path) {
    why = fileio::failureText(step, path, errno);
    return false;
}

}  // namespace

bool copyFileReplacing(int source, const char* target, std::string& why) noexcept {
    try {
        struct stat status {};
        if (::fstat(source, &status) != 0 || ::lseek(source, 0, SEEK_SET) != 0) {
            return failedAt(why, "cannot read the message to copy it to", target);
        }
        const TargetParts parts = splitTarget(target);
        if (parts.name.empty() || parts.name == "." || parts.name == "..") {
            why = fileio::failureText("cannot copy the message to", target, EISDIR);
            return false;
        }
        const fileio::UniqueFd directory =
            fileio::openAt(AT_FDCWD, parts.directory.c_str(), O_RDONLY | O_DIRECTORY);
        if (!directory) {
            return failedAt(why, "cannot open the directory", parts.directory);
        }
        if (std::string stays = whyTargetStays(directory.get(), parts.name, status);
            !stays.empty()) {
            why = std::string("the copy's target ") + target + " " + stays;
            return false;
        }
        std::string temporaryName;
        fileio::UniqueFd to = createTemporary(directory.get(), parts.name, temporaryName);
        if (!to) {
            return failedAt(why, "cannot make a temporary file in", parts.directory);
        }
        fileio::TemporaryEntry temporary(directory.get(), temporaryName);
        // The permission bits only: a copy made by a privileged procedure
        // must never become a setuid or setgid program of its owner.
        if (!fileio::copyData(source, to.get(), status.st_size) ||
            ::fchmod(to.get(), status.st_mode & 0777) != 0 || !fileio::syncFd(to.get()) ||
            !to.close()) {
            return failedAt(why, "cannot copy the message to", target);
        }
        if (::renameat(directory.get(), temporary.name().c_str(), directory.get(),
                       parts.name.c_str()) != 0) {
            return failedAt(why, "cannot put the copy in place at", target);
        }
        temporary.commit();
        if (!fileio::syncFd(directory.get())) {
            return failedAt(why, "cannot flush the directory", parts.directory);
        }
        return true;
    } catch (...) {
        why = "out of memory";
        return false;
    }
}

}  // namespace zu
