/*
 * Serves listings of Maildirs from a short list of earlier readings, and lists the directories
 * again when the kept one will not do. A lookup compares the state of new/ and cur/ taken now with
 * the state stored in the kept reading; on a mismatch, read() opens both, lists them between two
 * state checks and puts the result at the front of the list. The mutex guards the list alone and
 * is not held while directories are read. Readings are handed out by shared_ptr, so one dropped
 * from the list lives on while a caller holds it.
 */
#include "maildir/listing_cache.h"

#include <fcntl.h>

#include <utility>

#include "fileio/paths.h"
#include "maildir/twins.h"

namespace zu::maildir {

namespace {

// Compares identity and not times, so a directory whose contents changed still matches. Inode
// numbers are unique only within a device, hence both fields.
bool sameDirectory(const DirectoryState& a, const DirectoryState& b) noexcept {
    return a.device == b.device && a.inode == b.inode;
}

// new/ or cur/ itself, never a link standing in its place.
fileio::Result<fileio::UniqueFd> openSubdirectory(int rootFd, const std::string& directory,
                                                  Subdir subdir) {
    fileio::UniqueFd opened =
        fileio::openAt(rootFd, subdirName(subdir), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!opened) {
        return fileio::failedAt("cannot open", fileio::pathIn(directory, subdirName(subdir)));
    }
    return opened;
}

}  // namespace

fileio::Result<std::shared_ptr<const Reading>> ListingCache::readingOf(
    const std::string& directory) {
    fileio::Result<MaildirState> now = maildirStateAt(directory);
    if (!now) {
        return std::move(now).failure();
    }
    return readingOf(directory, *now);
}

fileio::Result<std::shared_ptr<const Reading>> ListingCache::readingOf(
    const std::string& directory, const MaildirState& now) {
    if (std::shared_ptr<const Reading> kept = trusted(directory, now)) {
        return kept;
    }
    return read(directory);
}

// A kept reading that is untrusted or out of date stays in the list: hintFor can still offer it,
// and keep() replaces it after a new reading.
std::shared_ptr<const Reading> ListingCache::trusted(const std::string& directory,
                                                     const MaildirState& now) {
    const std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (kept->directory == directory) {
            if (!kept->trusted || kept->reading->state() != now) {
                return nullptr;
            }
            kept_.splice(kept_.begin(), kept_, kept);
            return kept_.front().reading;
        }
    }
    return nullptr;
}

ListingCache::Hint ListingCache::hintFor(const std::string& directory, const MaildirState& now) {
    const std::lock_guard lock(mutex_);
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
        if (kept->directory != directory) {
            continue;
        }
        const MaildirState& read = kept->reading->state();
        if (!sameDirectory(read.fresh, now.fresh) || !sameDirectory(read.seen, now.seen)) {
            return {};
        }
        kept_.splice(kept_.begin(), kept_, kept);
        return {kept_.front().reading, kept_.front().trusted && read == now};
    }
    return {};
}

void ListingCache::keep(const std::string& directory, std::shared_ptr<const Reading> reading,
                        bool trusted) {
    const std::lock_guard lock(mutex_);
    // Dropping the old entry first leaves one entry per path, which the lookups rely on when they
    // stop at the first match. With 8 paths kept, a ninth pushes out the least recently used.
    kept_.remove_if([&](const Kept& kept) { return kept.directory == directory; });
    kept_.push_front(Kept{directory, std::move(reading), trusted});
    if (kept_.size() > capacity) {
        kept_.pop_back();
    }
}

fileio::Result<std::shared_ptr<const Reading>> ListingCache::read(const std::string& directory) {
    ++readingsMade_;
    const fileio::UniqueFd root = fileio::openAt(AT_FDCWD, directory.c_str(), O_PATH | O_DIRECTORY);
    if (!root) {
        return fileio::failedAt("cannot open", directory);
    }
    fileio::Result<fileio::UniqueFd> fresh = openSubdirectory(root.get(), directory, Subdir::fresh);
    if (!fresh) {
        return std::move(fresh).failure();
    }
    fileio::Result<fileio::UniqueFd> seen = openSubdirectory(root.get(), directory, Subdir::seen);
    if (!seen) {
        return std::move(seen).failure();
    }
    // The reading stores this earlier state, not the one taken after listing, so a change of
    // directory times during the listing shows up as a difference at the next lookup.
    const std::optional<MaildirState> before = maildirState(fresh->get(), seen->get());
    const timespec readAt = environment_->now();
    // Without a first state nothing is listed, so the check of `entries` also guarantees that
    // `before` holds a value where it is dereferenced further down.
    std::optional<MaildirEntries> entries =
        before ? readMaildirEntries(fresh->get(), seen->get()) : std::nullopt;
    if (!entries) {
        return fileio::failedAt("cannot read", directory);
    }
    const std::optional<MaildirState> after = maildirState(fresh->get(), seen->get());
    const bool timesReliable = environment_->timesShowEveryChange(fresh->get()) &&
                               environment_->timesShowEveryChange(seen->get());
    const bool unchanged = after && *after == *before && environment_->settled(*before, readAt);
    // Twins are given names of their own only when an open needs to find
    // messages (see OpenMaildir::separateTwins): a count changes nothing.
    const SharedNames shared =
        resolveSharedNames(fresh->get(), seen->get(), *entries, /*renameTwins=*/false);
    // The descriptors move into the reading here, so every step that uses `fresh` or `seen` has to
    // come before this.
    auto reading = std::make_shared<const Reading>(std::move(*fresh), std::move(*seen), *before,
                                                   std::move(*entries), shared.twins);
    keep(directory, reading, unchanged && timesReliable);
    return reading;
}

ListingCache& processListingCache() noexcept {
    // Function-local: built on first use, thread-safe, and destroyed at
    // process exit after the last call.
    static ListingCache cache;
    return cache;
}

}  // namespace zu::maildir
