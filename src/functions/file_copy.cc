#include "functions/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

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

// The entry the rename would replace is the source itself (a hard link to
// it, or its own path spelled any way): replacing it would put the copy
// where the message was, and removing the message would then take the copy.
bool targetIsSource(int directoryFd, const std::string& name, const struct stat& source) {
    struct stat target {};
    return ::fstatat(directoryFd, name.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0 &&
           target.st_dev == source.st_dev && target.st_ino == source.st_ino;
}

}  // namespace

bool copyFileReplacing(int source, const char* target) noexcept {
    try {
        struct stat status {};
        if (::fstat(source, &status) != 0 || ::lseek(source, 0, SEEK_SET) != 0) {
            return false;
        }
        const TargetParts parts = splitTarget(target);
        if (parts.name.empty() || parts.name == "." || parts.name == "..") {
            return false;
        }
        const fileio::UniqueFd directory =
            fileio::openAt(AT_FDCWD, parts.directory.c_str(), O_RDONLY | O_DIRECTORY);
        if (!directory || targetIsSource(directory.get(), parts.name, status)) {
            return false;
        }
        std::string temporaryName;
        fileio::UniqueFd to = createTemporary(directory.get(), parts.name, temporaryName);
        if (!to) {
            return false;
        }
        fileio::TemporaryEntry temporary(directory.get(), temporaryName);
        // The permission bits only: a copy made by a privileged procedure
        // must never become a setuid or setgid program of its owner.
        if (!fileio::copyData(source, to.get()) ||
            ::fchmod(to.get(), status.st_mode & 0777) != 0 || !fileio::syncFd(to.get()) ||
            !to.close()) {
            return false;
        }
        if (::renameat(directory.get(), temporary.name().c_str(), directory.get(),
                       parts.name.c_str()) != 0) {
            return false;
        }
        temporary.commit();
        return fileio::syncFd(directory.get());
    } catch (...) {
        return false;
    }
}

}  // namespace zu
