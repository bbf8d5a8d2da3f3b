#include "maildir/listing_cache.h"

#include "fileio/failure_text.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>
#include <utility>

namespace zu::maildir {

namespace {

constexpr time_t trustMarginSeconds = 2;

bool sameTime(const timespec& a, const timespec& b) noexcept {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// a <= b - margin, without overflow for any sane time.
bool olderByMargin(const timespec& a, const timespec& b) noexcept {
    const time_t limit = b.tv_sec - trustMarginSeconds;
    return a.tv_sec < limit || (a.tv_sec == limit && a.tv_nsec <= b.tv_nsec);
}

timespec wallClock() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Local file systems, where a directory's times are updated by every change
// before it returns. A network file system's client may answer a status
// query from cached attributes many seconds old, so equal times there prove
// nothing.
bool onLocalFileSystem(int dirFd) noexcept {
    constexpr __fsword_t zfsMagic = 0x2fc12fc1;
    constexpr __fsword_t bcachefsMagic = static_cast<__fsword_t>(0xca451a4e);
    static constexpr __fsword_t local[] = {
        EXT4_SUPER_MAGIC, XFS_SUPER_MAGIC,       BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
        F2FS_SUPER_MAGIC, OVERLAYFS_SUPER_MAGIC, RAMFS_MAGIC,       REISERFS_SUPER_MAGIC,
        zfsMagic,         bcachefsMagic,
    };
    struct statfs fileSystem {};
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

// new/ or cur/ itself, never a link standing in its place.
fileio::UniqueFd openSubdirectory(int rootFd, Subdir subdir) noexcept {
    return fileio::openAt(rootFd, subdirName(subdir), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

bool settled(const MaildirState& state, const timespec& readAt) noexcept {
    return settledBefore(state.fresh, readAt) && settledBefore(state.seen, readAt);
}

}  // namespace

DirectoryState directoryStateOf(const struct stat& status) noexcept {
    return DirectoryState{status.st_dev, status.st_ino, status.st_mtim, status.st_ctim};
}

bool operator==(const DirectoryState& a, const DirectoryState& b) noexcept {
    return a.device == b.device && a.inode == b.inode && sameTime(a.modified, b.modified) &&
           sameTime(a.changed, b.changed);
}

std::optional<MaildirState> maildirState(int newFd, int curFd) noexcept {
    const std::optional<DirectoryState> fresh = directoryState(newFd);
    const std::optional<DirectoryState> seen = directoryState(curFd);
    if (!fresh || !seen) {
        return std::nullopt;
    }
    return MaildirState{*fresh, *seen};
}

std::string pathIn(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

std::optional<MaildirState> maildirStateAt(const std::string& directory, std::string& why) {
    MaildirState state;
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        std::string path = pathIn(directory, subdirName(subdir));
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            why = fileio::failureText("cannot open", path, errno);
            return std::nullopt;
        }
        if (!S_ISDIR(status.st_mode)) {
            why = fileio::failureText(S_ISLNK(status.st_mode) ? "refusing the link"
                                                              : "not a directory:",
                                      path, 0);
            return std::nullopt;
        }
        (subdir == Subdir::fresh ? state.fresh : state.seen) = directoryStateOf(status);
    }
    return state;
}

bool settledBefore(const DirectoryState& state, const timespec& readAt) noexcept {
    return olderByMargin(state.modified, readAt) && olderByMargin(state.changed, readAt);
}

CacheEnvironment CacheEnvironment::system() noexcept { return {wallClock, onLocalFileSystem}; }

Snapshot::Snapshot(fileio::UniqueFd fresh, fileio::UniqueFd seen, const MaildirState& state,
                   std::vector<StoredMessage> messages) noexcept
    : fresh_(std::move(fresh)),
      seen_(std::move(seen)),
      state_(state),
      size_(messages.size()),
      ordered_{std::move(messages), {}} {}

const OrderedMessages& Snapshot::ordered() const {
    std::call_once(ordering_, [this] {
        sortByDelivery(ordered_.messages);
        // A renamed twin's fresh name has its own place in delivery order:
        // numbering by it now keeps the numbers of later opens the same.
        if (giveTwinsNamesOfTheirOwn(fresh_.get(), seen_.get(), ordered_.messages) > 0) {
            sortByDelivery(ordered_.messages);
        }
        ordered_.index = UniqueIndex(ordered_.messages);
    });
    return ordered_;
}

std::shared_ptr<const Snapshot> ListingCache::snapshotOf(const std::string& directory,
                                                         std::string& why) {
    const std::optional<MaildirState> now = maildirStateAt(directory, why);
    if (!now) {
        return nullptr;
    }
    if (std::shared_ptr<const Snapshot> kept = find(directory, *now)) {
        return kept;
    }
    return read(directory, why);
}

std::shared_ptr<const Snapshot> ListingCache::find(const std::string& directory,
                                                   const MaildirState& now) {
    const std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (kept->directory == directory) {
            if (!kept->trusted || kept->snapshot->state() != now) {
                return nullptr;
            }
            kept_.splice(kept_.begin(), kept_, kept);
            return kept_.front().snapshot;
        }
    }
    return nullptr;
}

namespace {

bool sameDirectory(const DirectoryState& a, const DirectoryState& b) noexcept {
    return a.device == b.device && a.inode == b.inode;
}

}  // namespace

ListingCache::Hint ListingCache::hintFor(const std::string& directory, const MaildirState& now) {
    const std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (kept->directory != directory) {
            continue;
        }
        const MaildirState& read = kept->snapshot->state();
        if (!sameDirectory(read.fresh, now.fresh) || !sameDirectory(read.seen, now.seen)) {
            return {};
        }
        kept_.splice(kept_.begin(), kept_, kept);
        return {kept_.front().snapshot, kept_.front().trusted && read == now};
    }
    return {};
}

void ListingCache::keep(const std::string& directory, std::shared_ptr<const Snapshot> snapshot,
                        bool trusted) {
    const std::lock_guard lock(mutex_);
    kept_.remove_if([&](const Kept& kept) { return kept.directory == directory; });
    kept_.push_front(Kept{directory, std::move(snapshot), trusted});
    if (kept_.size() > capacity) {
        kept_.pop_back();
    }
}

std::shared_ptr<const Snapshot> ListingCache::read(const std::string& directory,
                                                   std::string& why) {
    const fileio::UniqueFd root = fileio::openAt(AT_FDCWD, directory.c_str(), O_PATH | O_DIRECTORY);
    if (!root) {
        why = fileio::failureText("cannot open", directory, errno);
        return nullptr;
    }
    fileio::UniqueFd fresh = openSubdirectory(root.get(), Subdir::fresh);
    if (!fresh) {
        why = fileio::failureText("cannot open", pathIn(directory, "new"), errno);
        return nullptr;
    }
    fileio::UniqueFd seen = openSubdirectory(root.get(), Subdir::seen);
    if (!seen) {
        why = fileio::failureText("cannot open", pathIn(directory, "cur"), errno);
        return nullptr;
    }
    const std::optional<MaildirState> before = maildirState(fresh.get(), seen.get());
    const timespec readAt = environment_.now();
    std::optional<std::vector<StoredMessage>> messages =
        before ? readMaildirEntries(fresh.get(), seen.get()) : std::nullopt;
    if (!messages) {
        why = fileio::failureText("cannot read", directory, errno);
        return nullptr;
    }
    const std::optional<MaildirState> after = maildirState(fresh.get(), seen.get());
    const bool timesReliable = environment_.timesShowEveryChange(fresh.get()) &&
                               environment_.timesShowEveryChange(seen.get());
    const bool unchanged = after && *after == *before && settled(*before, readAt);
    // One file under two names is one message in every reading: a reading
    // during which a directory changed can see a renamed message under its
    // old and its new name, and another program (an IMAP server copying by
    // hard link) can leave two names of one file in a settled folder.
    dropStaleTwins(fresh.get(), seen.get(), *messages);
    auto snapshot = std::make_shared<const Snapshot>(std::move(fresh), std::move(seen), *before,
                                                     std::move(*messages));
    // On a network file system a reading is never trusted, but kept as a
    // hint: a call that acts on one message checks that message's file, and
    // reads the Maildir anew when it is not where the reading says.
    keep(directory, snapshot, unchanged && timesReliable);
    return snapshot;
}

ListingCache& processListingCache() noexcept {
    // Function-local: built on first use, thread-safe, and destroyed at
    // process exit after the last call.
    static ListingCache cache;
    return cache;
}

}  // namespace zu::maildir
