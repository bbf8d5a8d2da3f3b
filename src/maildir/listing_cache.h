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
// Equal times prove that nothing changed only where the state read was
// settled (see Environment::settled) and the file system updates directory
// times with every change: such a reading is trusted to stand for the
// Maildir. Any other reading, one made while a directory had just changed or
// one on a network file system (whose client may answer from attributes it
// cached long ago), is kept as a hint: a call that acts on one message may
// take it while new/ and cur/ are still the directories it read, acts on the
// file it names, and looks again when that file has gone or the message is
// not in it. A message found by its unique name is that message for good, so
// a hint never leads to another message; it only spares a reading of the
// whole Maildir after every change.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "fileio/failure.h"
#include "maildir/environment.h"
#include "maildir/reading.h"

namespace zu::maildir {

// A few readings, one per Maildir path, most recently used first. Safe to
// share between threads.
class ListingCache {
public:
    static constexpr std::size_t capacity = 8;

    explicit ListingCache(const Environment& environment = systemEnvironment()) noexcept
        : environment_(&environment) {}

    [[nodiscard]] const Environment& environment() const noexcept { return *environment_; }

    // The reading of the Maildir directory at `directory`: the kept one
    // while it is trusted and still valid, else a fresh reading, kept. new/
    // and cur/ must be directories, not links.
    [[nodiscard]] fileio::Result<std::shared_ptr<const Reading>> readingOf(
        const std::string& directory);
    // The same, for a caller that has just taken the state of new/ and
    // cur/ (`now`), so they are not looked up twice.
    [[nodiscard]] fileio::Result<std::shared_ptr<const Reading>> readingOf(
        const std::string& directory, const MaildirState& now);

    // The latest reading of the Maildir directory at `directory` whose new/
    // and cur/ are the directories that are there now (in `now`), however
    // they changed since; `exact` when it is trusted and they did not change.
    struct Hint {
        std::shared_ptr<const Reading> reading;
        bool exact = false;
    };
    [[nodiscard]] Hint hintFor(const std::string& directory, const MaildirState& now);

    // How many readings this cache has made of any Maildir: what a test
    // watches to tell a reading kept from one made anew.
    [[nodiscard]] std::uint64_t readingsMade() const noexcept { return readingsMade_; }

private:
    struct Kept {
        std::string directory;
        std::shared_ptr<const Reading> reading;
        bool trusted;
    };

    [[nodiscard]] std::shared_ptr<const Reading> trusted(const std::string& directory,
                                                         const MaildirState& now);
    void keep(const std::string& directory, std::shared_ptr<const Reading> reading, bool trusted);
    [[nodiscard]] fileio::Result<std::shared_ptr<const Reading>> read(const std::string& directory);

    const Environment* environment_;
    std::mutex mutex_;
    std::list<Kept> kept_;
    std::atomic<std::uint64_t> readingsMade_{0};
};

// The cache this process shares between all its opens.
[[nodiscard]] ListingCache& processListingCache() noexcept;

}  // namespace zu::maildir
