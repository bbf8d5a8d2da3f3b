#include "maildir/listing_cache.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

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

std::optional<DirectoryState> directoryState(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return directoryStateOf(status);
}

std::optional<DirectoryState> directoryStateAt(const char* path) noexcept {
    struct stat status {};
    if (::stat(path, &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return directoryStateOf(status);
}

// Local file systems, where a directory's times are updated by every change
// before it returns. A network file system's client may answer a status
// query from cached attributes many seconds old, so equal times there prove
// nothing.
bool timesShowEveryChange(int dirFd) noexcept {
    constexpr __fsword_t zfsMagic = 0x2fc12fc1;
    constexpr __fsword_t bcachefsMagic = static_cast<__fsword_t>(0xca451a4e);
    static constexpr __fsword_t local[] = {
        EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC, BTRFS_SUPER_MAGIC, TMPFS_MAGIC,
        F2FS_SUPER_MAGIC,  OVERLAYFS_SUPER_MAGIC, RAMFS_MAGIC, REISERFS_SUPER_MAGIC,
        zfsMagic, bcachefsMagic,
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

bool directoryWorthKeeping(const DirectoryState& state, const timespec& readAt) noexcept {
    return olderByMargin(state.modified, readAt) && olderByMargin(state.changed, readAt);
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

std::optional<MaildirState> maildirStateAt(const char* newPath, const char* curPath) noexcept {
    const std::optional<DirectoryState> fresh = directoryStateAt(newPath);
    const std::optional<DirectoryState> seen = directoryStateAt(curPath);
    if (!fresh || !seen) {
        return std::nullopt;
    }
    return MaildirState{*fresh, *seen};
}

bool worthKeeping(const MaildirState& before, const MaildirState& after,
                  const timespec& readAt) noexcept {
    return before == after && directoryWorthKeeping(before.fresh, readAt) &&
           directoryWorthKeeping(before.seen, readAt);
}

std::shared_ptr<const MaildirDirectories> openMaildirDirectories(const char* path) {
    // The Maildir's state is taken before new/ and cur/ are looked up in
    // it: a later change of its entries then shows in its times.
    timespec openedAt{};
    ::clock_gettime(CLOCK_REALTIME, &openedAt);
    const fileio::UniqueFd root = fileio::openAt(AT_FDCWD, path, O_PATH | O_DIRECTORY);
    struct stat status {};
    if (!root || ::fstat(root.get(), &status) != 0) {
        return nullptr;
    }
    auto directories = std::make_shared<MaildirDirectories>();
    directories->fresh = fileio::openAt(root.get(), "new", O_RDONLY | O_DIRECTORY);
    directories->seen = fileio::openAt(root.get(), "cur", O_RDONLY | O_DIRECTORY);
    if (!directories->fresh || !directories->seen) {
        return nullptr;
    }
    if (const DirectoryState state = directoryStateOf(status); directoryWorthKeeping(state, openedAt)) {
        directories->root = state;
    }
    return directories;
}

const Listing& SharedListing::ordered() const {
    std::call_once(ordering_, [this] { sortByDelivery(listing_.messages); });
    return listing_;
}

std::shared_ptr<const SharedListing> ListingCache::find(const MaildirState& state) {
    const std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (kept->state == state) {
            kept_.splice(kept_.begin(), kept_, kept);
            return kept_.front().listing;
        }
    }
    return nullptr;
}

std::optional<ListingCache::Kept> ListingCache::findByRoot(const DirectoryState& root) {
    const std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (kept->directories && kept->directories->root && *kept->directories->root == root) {
            kept_.splice(kept_.begin(), kept_, kept);
            return kept_.front();
        }
    }
    return std::nullopt;
}

void ListingCache::keep(const MaildirState& state, std::shared_ptr<const SharedListing> listing,
                        std::shared_ptr<const MaildirDirectories> directories) {
    const std::lock_guard lock(mutex_);
    // One listing per Maildir: an older state of the same directories is
    // never valid again.
    kept_.remove_if([&](const Kept& kept) {
        return kept.state.fresh.device == state.fresh.device &&
               kept.state.fresh.inode == state.fresh.inode;
    });
    kept_.push_front(Kept{state, std::move(listing), std::move(directories)});
    if (kept_.size() > capacity) {
        kept_.pop_back();
    }
}

std::optional<Reading> readForKeeping(int newFd, int curFd) {
    const std::optional<MaildirState> before = maildirState(newFd, curFd);
    if (!before) {
        return std::nullopt;
    }
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME, &readAt);
    std::optional<Listing> listing = readMaildirEntries(newFd, curFd);
    if (!listing) {
        return std::nullopt;
    }
    const std::optional<MaildirState> after = maildirState(newFd, curFd);
    // Only a message that left new/ while the directories were read can be
    // listed twice. A new/ whose times were old before the reading and are
    // the same after it lost no entry meanwhile, by the same reasoning that
    // lets a listing be kept.
    const bool timesReliable = timesShowEveryChange(newFd) && timesShowEveryChange(curFd);
    if (!after || !timesReliable ||
        !(after->fresh == before->fresh && directoryWorthKeeping(before->fresh, readAt))) {
        dropMovedDuringScan(newFd, listing->messages);
    }
    const bool keep = after && timesReliable && worthKeeping(*before, *after, readAt);
    return Reading{std::move(*listing), keep ? before : std::nullopt};
}

std::shared_ptr<const MaildirDirectories> OpenListing::reuseFrom(const DirectoryState& root) {
    std::optional<ListingCache::Kept> kept = cache_->findByRoot(root);
    if (!kept) {
        return nullptr;
    }
    const std::optional<MaildirState> now =
        maildirState(kept->directories->fresh.get(), kept->directories->seen.get());
    if (!now || *now != kept->state) {
        return nullptr;
    }
    listing_ = std::move(kept->listing);
    return std::move(kept->directories);
}

bool OpenListing::reuse(const MaildirState& state) {
    listing_ = cache_->find(state);
    return listing_ != nullptr;
}

bool OpenListing::read(int newFd, int curFd, std::shared_ptr<const MaildirDirectories> directories) {
    std::optional<Reading> reading = readForKeeping(newFd, curFd);
    if (!reading) {
        return false;
    }
    listing_ = std::make_shared<const SharedListing>(std::move(reading->listing));
    if (reading->keepAs) {
        cache_->keep(*reading->keepAs, listing_, std::move(directories));
    }
    return true;
}

bool OpenListing::read(std::shared_ptr<const MaildirDirectories> directories) {
    const int newFd = directories->fresh.get();
    const int curFd = directories->seen.get();
    return read(newFd, curFd, std::move(directories));
}

std::size_t OpenListing::size() const noexcept { return listing_ ? listing_->size() : 0; }

const Listing& OpenListing::ordered() const {
    static const Listing noMessages;
    return listing_ ? listing_->ordered() : noMessages;
}

ListingCache& processListingCache() noexcept {
    // Function-local: built on first use, thread-safe, and destroyed at
    // process exit after the last call.
    static ListingCache cache;
    return cache;
}

}  // namespace zu::maildir
