// Reuse of the listing of an unchanged Maildir between opens in one process.
//
// Every call of the package opens its mailbox anew, so a procedure that walks
// a big mailbox one call per message would list the whole Maildir once per
// call. A listing is therefore kept and reused while new/ and cur/ are
// unchanged: same device, inode, modification and change time.
//
// Directory times cannot show two changes within one clock tick (a second on
// some file systems, a few milliseconds on others, and the kernel's clock for
// file times runs slightly behind the wall clock). A listing is therefore
// kept only when both directories' times were at least two seconds older
// than the moment the reading began: any later change then gives a newer
// time, so an equal time proves nothing changed. Between those two moments
// the listing is used once and not kept.
//
// Nor is a listing kept on a network file system, whose client may answer a
// status query from attributes it cached many seconds ago.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "fileio/unique_fd.h"
#include "maildir/listing.h"

namespace zu::maildir {

struct DirectoryState {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};

    friend bool operator==(const DirectoryState& a, const DirectoryState& b) noexcept;
};

struct MaildirState {
    DirectoryState fresh;  // new/
    DirectoryState seen;   // cur/

    friend bool operator==(const MaildirState&, const MaildirState&) noexcept = default;
};

[[nodiscard]] DirectoryState directoryStateOf(const struct stat& status) noexcept;

[[nodiscard]] std::optional<MaildirState> maildirState(int newFd, int curFd) noexcept;
// The same by path; nothing unless both are directories.
[[nodiscard]] std::optional<MaildirState> maildirStateAt(const char* newPath,
                                                         const char* curPath) noexcept;

// True when a listing read from `before` to `after`, begun at `readAt`, may
// be reused later: nothing changed while it was read, and every directory
// time is at least two seconds older than `readAt`.
[[nodiscard]] bool worthKeeping(const MaildirState& before, const MaildirState& after,
                                const timespec& readAt) noexcept;

// A Maildir's new/ and cur/, held open. `root` is the state of the Maildir
// directory they were opened from, when it may be trusted later by the same
// two-second rule: while that directory shows this state again, its entries
// new and cur are still these two directories, so that checking a kept
// listing needs one path lookup (the Maildir's) instead of two.
struct MaildirDirectories {
    fileio::UniqueFd fresh;
    fileio::UniqueFd seen;
    std::optional<DirectoryState> root;

    [[nodiscard]] int fd(Subdir subdir) const noexcept {
        return subdir == Subdir::fresh ? fresh.get() : seen.get();
    }
};

// Opens new/ and cur/ of the Maildir at `path` for reading; nothing when
// either cannot be opened.
[[nodiscard]] std::shared_ptr<const MaildirDirectories> openMaildirDirectories(const char* path);

// A reading shared between opens, and between threads. Counting needs no
// order; the first open that asks for a message by number puts it in
// delivery order, once, for all.
class SharedListing {
public:
    explicit SharedListing(Listing listing) noexcept
        : size_(listing.messages.size()), listing_(std::move(listing)) {}

    // Kept apart: another thread may be ordering the messages meanwhile.
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] const Listing& ordered() const;

private:
    const std::size_t size_;
    mutable std::once_flag ordering_;
    mutable Listing listing_;
};

// A few listings, most recently used first. Safe to share between threads.
class ListingCache {
public:
    static constexpr std::size_t capacity = 8;

    struct Kept {
        MaildirState state;
        std::shared_ptr<const SharedListing> listing;
        // The directories it was read from, when they were kept open too.
        std::shared_ptr<const MaildirDirectories> directories;
    };

    [[nodiscard]] std::shared_ptr<const SharedListing> find(const MaildirState& state);
    // The listing kept with directories opened from a Maildir directory in
    // state `root`, whatever their state is now.
    [[nodiscard]] std::optional<Kept> findByRoot(const DirectoryState& root);
    void keep(const MaildirState& state, std::shared_ptr<const SharedListing> listing,
              std::shared_ptr<const MaildirDirectories> directories = nullptr);

private:
    std::mutex mutex_;
    std::list<Kept> kept_;
};

// A fresh reading of a Maildir, not yet in delivery order, and the state
// under which it may be kept (nothing when it is not worth keeping).
struct Reading {
    Listing listing;
    std::optional<MaildirState> keepAs;
};

[[nodiscard]] std::optional<Reading> readForKeeping(int newFd, int curFd);

// The listing one open works with: a kept one, or a fresh reading (kept at
// once when worth keeping, so that a count followed by calls per message
// reads the Maildir once). Until it reuses or reads a listing it holds no
// messages.
class OpenListing {
public:
    explicit OpenListing(ListingCache& cache) noexcept : cache_(&cache) {}

    // Takes the listing kept with directories opened from a Maildir
    // directory in state `root`, when they are unchanged since; returns
    // those directories, or nothing.
    [[nodiscard]] std::shared_ptr<const MaildirDirectories> reuseFrom(const DirectoryState& root);
    // Takes the kept listing of the directories in `state`; false when none.
    [[nodiscard]] bool reuse(const MaildirState& state);
    // Reads the open directories; false when they cannot be read. Given
    // them as MaildirDirectories, keeps them open with the listing.
    [[nodiscard]] bool read(int newFd, int curFd,
                            std::shared_ptr<const MaildirDirectories> directories = nullptr);
    [[nodiscard]] bool read(std::shared_ptr<const MaildirDirectories> directories);

    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] const Listing& ordered() const;

private:
    ListingCache* cache_;
    std::shared_ptr<const SharedListing> listing_;
};

// The cache this process shares between all its opens.
[[nodiscard]] ListingCache& processListingCache() noexcept;

}  // namespace zu::maildir
