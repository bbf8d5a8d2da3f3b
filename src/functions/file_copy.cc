#include "functions/file_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "fileio/paths.h"
#include "fileio/staged_file.h"
#include "fileio/unique_fd.h"

namespace zu {

namespace {

// The per-process counter that keeps concurrent copies' temporary names apart.
std::atomic<unsigned> temporaryCounter{0};
// Leaves room in a 255-byte file name for the suffix.
constexpr std::size_t longestTemporaryBase = 200;

// A dot name keeps the half-written copy out of plain listings.
std::string temporaryNameFor(const std::string& base) {
    std::string name(1, '.');
    name.append(base, 0, longestTemporaryBase);
    name += ".tmp" + std::to_string(::getpid()) + "." +
            std::to_string(temporaryCounter.fetch_add(1, std::memory_order_relaxed));
    return name;
}

// What the rename would replace, when that must not be replaced: the source
// itself (a hard link to it, or its own path spelled any way), since the copy
// would then stand where the message was and removing the message would take
// the copy; or something that is neither a file nor a link (a named pipe, a
// socket, a device node such as /dev/null), which a copy must never turn into
// a file.
fileio::Done targetMayBeReplaced(int directory, const std::string& name, std::string_view target,
                                 const struct stat& source) {
    struct stat there {};
    if (::fstatat(directory, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    if (there.st_dev == source.st_dev && there.st_ino == source.st_ino) {
        return fileio::refused(target, "is the message's own file");
    }
    if (!S_ISREG(there.st_mode) && !S_ISLNK(there.st_mode)) {
        return fileio::refused(target, "is neither a regular file nor a symbolic link");
    }
    return {};
}

}  // namespace

fileio::Done copyFileReplacing(int source, std::int64_t size, std::string_view target) {
    struct stat status {};
    if (::fstat(source, &status) != 0) {
        return fileio::failedAt("cannot read the message to copy it to", target);
    }
    const fileio::PathParts parts = fileio::splitPath(target);
    if (parts.name.empty() || parts.name == "." || parts.name == ".." || target.back() == '/') {
        return fileio::failedWith("cannot copy the message to", target, EISDIR);
    }
    const fileio::UniqueFd directory =
        fileio::openAt(AT_FDCWD, parts.directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (!directory) {
        return fileio::failedAt("cannot open the directory", parts.directory);
    }
    if (fileio::Done free = targetMayBeReplaced(directory.get(), parts.name, target, status); !free) {
        return free;
    }
    fileio::Result<fileio::StagedFile> staged = fileio::StagedFile::create(
        directory.get(), parts.directory, [&] { return temporaryNameFor(parts.name); });
    if (!staged) {
        return std::move(staged).failure();
    }
    // The permission bits only: a copy made by a privileged procedure must
    // never become a setuid or setgid program of its owner.
    fileio::Done done = staged->fillFrom(source, static_cast<off_t>(size));
    if (done) {
        done = staged->setMode(status.st_mode & 0777);
    }
    if (done) {
        done = staged->flush();
    }
    if (done) {
        done = staged->renameOver(directory.get(), parts.directory, parts.name);
    }
    return done;
}

}  // namespace zu
