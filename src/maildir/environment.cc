/*
 * Reads the identity and times of a Maildir's new/ and cur/ and judges whether those times can
 * prove that nothing changed. A caller takes a state and the wall clock, does its work, takes the
 * state again and compares the two. Equal states count as proof only if the first was settled when
 * read and the file system is one whose times show every change. When a state cannot be had or the
 * file system is not known, the answer is the cautious one.
 */
#include "maildir/environment.h"

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "fileio/paths.h"

namespace zu::maildir {

namespace {

constexpr long fineTickMilliseconds = 50;
constexpr long wholeSecondTickMilliseconds = 2000;
constexpr auto pauseBetweenLooks = std::chrono::milliseconds(1);

bool sameTime(const timespec& a, const timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Local file systems, where a directory's times are updated by every change
// before it returns.
bool onLocalFileSystem(int dirFd) noexcept {
    constexpr __fsword_t zfsMagic = 0x2fc12fc1;
    constexpr __fsword_t bcachefsMagic = static_cast<__fsword_t>(0xca451a4e);
    static constexpr __fsword_t local[] = {
        EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,       BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
        F2FS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC, RAMFS_MAGIC,       REISERFS_SUPER_MAGIC,
        zfsMagic,         bcachefsMagic,
    };
    struct statfs fileSystem {};
    // A file system that cannot be asked counts as not local, like a type missing from the list:
    // its times are then not relied on.
    if (::fstatfs(dirFd, &fileSystem) != 0) {
        return false;
    }
    for (const __fsword_t type : local) {
        if (fileSystem.f_type == type) {
            return true;
        }
    }
    return false;
}

std::optional<DirectoryState> directoryState(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return directoryStateOf(status);
}

}  // namespace

bool operator==(const DirectoryState& a, const DirectoryState& b) noexcept {
    // Device and inode are compared too, so a directory put in place of another differs even if
    // its times are the same.
    return a.device == b.device && a.inode == b.inode && sameTime(a.modified, b.modified) &&
           sameTime(a.changed, b.changed);
}

DirectoryState directoryStateOf(const struct stat& status) noexcept {
    return DirectoryState{status.st_dev, status.st_ino, status.st_mtim, status.st_ctim};
}

std::optional<MaildirState> maildirState(int newFd, int curFd) noexcept {
    const std::optional<DirectoryState> fresh = directoryState(newFd);
    const std::optional<DirectoryState> seen = directoryState(curFd);
    if (!fresh || !seen) {
        return std::nullopt;
    }
    return MaildirState{*fresh, *seen};
}

fileio::Result<MaildirState> maildirStateAt(const std::string& directory) {
    MaildirState state;
    for (const auto& [name, into] : {std::pair{"new", &state.fresh}, std::pair{"cur", &state.seen}}) {
        const std::string path = fileio::pathIn(directory, name);
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            return fileio::failedAt("cannot open", path);
        }
        if (!S_ISDIR(status.st_mode)) {
            return S_ISLNK(status.st_mode) ? fileio::Failure{"refusing the link", path, 0, {}}
                                           : fileio::refused(path, "is not a directory");
        }
        *into = directoryStateOf(status);
    }
    return state;
}

long millisecondsBetween(const timespec& from, const timespec& to) noexcept {
    // The nanosecond part may be negative: from 10.9 s to 11.1 s gives 1000 - 800 = 200. The
    // result is negative when `to` is the earlier.
    return (to.tv_sec - from.tv_sec) * 1000L + (to.tv_nsec - from.tv_nsec) / 1'000'000L;
}

timespec Environment::now() const noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

void Environment::pause() const { std::this_thread::sleep_for(pauseBetweenLooks); }

bool Environment::timesShowEveryChange(int dirFd) const noexcept { return onLocalFileSystem(dirFd); }

bool Environment::settled(const DirectoryState& state, const timespec& readAt) const noexcept {
    // One time with a fraction is enough for the short tick. With both at 100.0 s, a reading at
    // 101.9 s is 1900 ms old and not settled; at 102.0 s it is. A time ahead of the clock gives a
    // negative age, so it is never settled.
    const bool wholeSeconds = state.modified.tv_nsec == 0 && state.changed.tv_nsec == 0;
    const long tick = wholeSeconds ? wholeSecondTickMilliseconds : fineTickMilliseconds;
    return millisecondsBetween(state.modified, readAt) >= tick &&
           millisecondsBetween(state.changed, readAt) >= tick;
}

bool Environment::settled(const MaildirState& state, const timespec& readAt) const noexcept {
    // Each directory picks its own tick, and one unsettled directory leaves the pair unsettled.
    return settled(state.fresh, readAt) && settled(state.seen, readAt);
}

const Environment& systemEnvironment() noexcept {
    static const Environment environment;
    return environment;
}

}  // namespace zu::maildir
