// Readings of Maildirs, and their reuse between opens in one process.
//
// Every call of the package opens its mailbox anew, so a procedure that walks
// a big mailbox one call per message would list the whole Maildir once per
// call. A reading is therefore kept, with new/ and cur/ held open, and reused
// while the entries new and cur of the Maildir's path are still those
// directories, unchanged: same device, inode, modification and change time.
// Each open checks that with one status query of each entry, by path and
// without following a link, so a directory mounted or renamed over new/ or
// cur/ is never taken for the one that was read.
//
// Directory times cannot show two changes within one clock tick (a second on
// some file systems, a few milliseconds on others, and the kernel's clock for
// file times runs slightly behind the wall clock). A reading is therefore
// trusted only when both directories' times were at least two seconds older
// than the moment the reading began: any later change then gives a newer
// time, so an equal time proves nothing changed. A reading made between
// those two moments is kept only as a hint for calls by identifier (see
// ListingCache).
//
// Nor is a reading trusted on a network file system, whose client may answer
// a status query from attributes it cached many seconds ago: there every
// reading is a hint.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The state of the open new/ and cur/; nothing when one cannot be asked.
[[nodiscard]] std::optional<MaildirState> maildirState(int newFd, int curFd) noexcept;

// The messages of one reading in delivery order, with the index of their
// unique names.
struct OrderedMessages {
    std::vector<StoredMessage> messages;  // message n is messages[n - 1]
    UniqueIndex index;
};

// One reading of a Maildir: new/ and cur/ held open, their state before the
// reading, and the messages found. Shared between opens and threads, and
// unchanged once made, except that the first use by number or identifier
// puts the messages in delivery order, once for all. Counting needs no
// order.
class Snapshot {
public:
    Snapshot(fileio::UniqueFd fresh, fileio::UniqueFd seen, const MaildirState& state,
             std::vector<StoredMessage> messages) noexcept;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    [[nodiscard]] int fd(Subdir subdir) const noexcept {
        return subdir == Subdir::fresh ? fresh_.get() : seen_.get();
    }
    [[nodiscard]] const MaildirState& state() const noexcept { return state_; }
    // Kept apart from the messages: another thread may be ordering them.
    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] const OrderedMessages& ordered() const;

private:
    const fileio::UniqueFd fresh_;
    const fileio::UniqueFd seen_;
    const MaildirState state_;
    const std::size_t size_;
    mutable std::once_flag ordering_;
    mutable OrderedMessages ordered_;
};

// What the cache asks of the system, replaceable in tests: the wall clock,
// and whether a directory's file system updates its times with every change
// before the change returns (local file systems do, network ones need not).
struct CacheEnvironment {
    timespec (*now)() noexcept;
    bool (*timesShowEveryChange)(int dirFd) noexcept;

    [[nodiscard]] static CacheEnvironment system() noexcept;
};

// A few readings, one per Maildir path, most recently used first. Safe to
// share between threads.
//
// Every reading on a local file system is kept, but only one worth keeping
// (see above) is trusted to stand for the Maildir while its directories show
// the same state. The others are hints: a call that looks a message up by its identifier may
// take one while new/ and cur/ are still the directories it read, acting on
// the file it names and looking again when that file has gone or the
// identifier is not there. An identifier names one message for good, so a
// hint never leads to another message; it only spares a reading of the
// whole Maildir after every change.
class ListingCache {
public:
    static constexpr std::size_t capacity = 8;

    explicit ListingCache(CacheEnvironment environment = CacheEnvironment::system()) noexcept
        : environment_(environment) {}

    // The reading of the Maildir directory at `directory`: the kept one
    // while it is still valid, else a fresh reading, kept when worth
    // keeping. new/ and cur/ must be directories, not links. Nothing when
    // they cannot be read; `why` then says what failed.
    [[nodiscard]] std::shared_ptr<const Snapshot> snapshotOf(const std::string& directory,
                                                             std::string& why);

    // The latest reading of the Maildir directory at `directory` whose
    // new/ and cur/ are the directories that are there now (in `now`),
    // however they changed since; `exact` when it is trusted and they did
    // not change. Nothing when there is none.
    struct Hint {
        std::shared_ptr<const Snapshot> snapshot;
        bool exact = false;
    };
    [[nodiscard]] Hint hintFor(const std::string& directory, const MaildirState& now);

    [[nodiscard]] timespec now() const noexcept { return environment_.now(); }
    [[nodiscard]] bool timesShowEveryChange(int dirFd) const noexcept {
        return environment_.timesShowEveryChange(dirFd);
    }

private:
    struct Kept {
        std::string directory;
        std::shared_ptr<const Snapshot> snapshot;
        bool trusted;
    };

    // The trusted reading of the directories in state `now`.
    [[nodiscard]] std::shared_ptr<const Snapshot> find(const std::string& directory,
                                                       const MaildirState& now);
    void keep(const std::string& directory, std::shared_ptr<const Snapshot> snapshot,
              bool trusted);
    [[nodiscard]] std::shared_ptr<const Snapshot> read(const std::string& directory,
                                                       std::string& why);

    const CacheEnvironment environment_;
    std::mutex mutex_;
    std::list<Kept> kept_;
};

// The state of new/ and cur/ of the Maildir directory at `directory`, asked
// by path without following a link at new or cur; nothing unless both are
// directories. `why` says what failed.
[[nodiscard]] std::optional<MaildirState> maildirStateAt(const std::string& directory,
                                                         std::string& why);

// "<directory>/<name>", with one slash.
[[nodiscard]] std::string pathIn(std::string_view directory, std::string_view name);

// True when the directory's state, read at `readAt`, can be trusted later:
// both its times are at least two seconds older.
[[nodiscard]] bool settledBefore(const DirectoryState& state, const timespec& readAt) noexcept;

// The cache this process shares between all its opens.
[[nodiscard]] ListingCache& processListingCache() noexcept;

}  // namespace zu::maildir
