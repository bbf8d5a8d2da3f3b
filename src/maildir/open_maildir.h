// An open Maildir: the readings it took, new/ and cur/ held open with them,
// and what it has learned or changed since.
//
// Concurrency: Maildir is lock-free. While a mailbox is open here, other
// programs (delivery agents, IMAP servers, mail readers, another call of this
// package) may deliver into new/, move messages to cur/, rewrite their flags
// and delete them. An open therefore
//  - numbers the messages from one reading, and never renumbers them;
//  - names a message by its unique name (the file name up to ':'), which a
//    rename by another program keeps, and finds the file again by that name
//    when its last known name has gone, looking again while the directories
//    keep changing (see actOn);
//  - treats a file that vanishes between listing and use as moved or deleted
//    by someone else, never as an error of its own;
//  - deletes with a single unlink, so of two programs deleting one message
//    exactly one succeeds;
//  - delivers through tmp/, so a message in new/ is always complete and a
//    reported delivery is durable.
//
// An open that took a hint (see listing_cache.h) may read the Maildir anew
// to find a message; it then adds that reading to the ones it holds, so that
// a message found earlier is still the one it was.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "fileio/failure.h"
#include "fileio/regular_file.h"
#include "fileio/unique_fd.h"
#include "maildir/function_ref.h"
#include "maildir/keywords.h"
#include "maildir/listing_cache.h"

namespace zu::maildir {

// A message as an open knows it: the reading that found it, and its place
// there.
struct Located {
    std::uint32_t reading = 0;
    std::uint32_t slot = 0;

    friend bool operator==(const Located&, const Located&) = default;
};

struct OpenedFile {
    fileio::UniqueFd file;
    struct stat status {};
};

class OpenMaildir {
public:
    // The Maildir directory, which must hold readable new/ and cur/ (never
    // links), with a reading that stands for it now. Creates nothing.
    [[nodiscard]] static fileio::Result<std::unique_ptr<OpenMaildir>> openListing(
        ListingCache& cache, std::string directory);
    // For calls that act on one message found by its number: as
    // openListing, but on a network file system, where no reading is ever
    // trusted, the latest reading is taken as a hint.
    [[nodiscard]] static fileio::Result<std::unique_ptr<OpenMaildir>> openForNumbers(
        ListingCache& cache, std::string directory);
    // For calls that act on one message found by its unique name: the latest
    // reading is taken as a hint while new/ and cur/ are still the
    // directories it read.
    [[nodiscard]] static fileio::Result<std::unique_ptr<OpenMaildir>> openForIdentifiers(
        ListingCache& cache, std::string directory);
    // The same checks, without a reading: for storing alone, and as the
    // target of a move.
    [[nodiscard]] static fileio::Result<std::unique_ptr<OpenMaildir>> openForDelivery(
        ListingCache& cache, std::string directory);

    OpenMaildir(const OpenMaildir&) = delete;
    OpenMaildir& operator=(const OpenMaildir&) = delete;
    // Flushes what it changed; the result is not seen (see close()).
    ~OpenMaildir();

    // The messages of the first reading.
    [[nodiscard]] std::int32_t count() const noexcept;
    // Message n: of the first reading; after an open that took a hint, of a
    // fresh reading when the hint's n-th message is not where it was read.
    [[nodiscard]] std::optional<Located> findNumber(std::int32_t n);
    // The one message with this unique name; nothing when none or several
    // have it. After an open that took a hint, a fresh reading is asked when
    // the hint lacks it or its file is not where the hint found it.
    [[nodiscard]] std::optional<Located> findUnique(std::string_view unique);

    // Whether `message` names a message of a reading this open holds.
    [[nodiscard]] bool holds(Located message) const noexcept {
        return message.reading < readings_.size() &&
               message.slot < static_cast<std::uint32_t>(readings_[message.reading]->count());
    }
    [[nodiscard]] std::string_view unique(Located message) const;
    [[nodiscard]] std::int32_t numberOf(Located message) const;
    // Another message of its reading shares its unique name.
    [[nodiscard]] bool uniqueShared(Located message) const;
    // The message's file name as last found.
    [[nodiscard]] std::string_view fileName(Located message) const;
    // Where the message's file was last found, to be opened once on another
    // thread: valid while the open lives and does not act on the message.
    // Nothing when this open removed or moved it away.
    [[nodiscard]] std::optional<fileio::FileAt> lastFoundAt(Located message) const;

    // The message's file where it is now, found again by its unique name if
    // another program renamed it. A failure when it has gone, is not a
    // regular file, or this open removed it.
    [[nodiscard]] fileio::Result<struct stat> status(Located message);
    [[nodiscard]] fileio::Result<OpenedFile> openMessage(Located message);
    // Unlinks the message's file; a failure when it is gone already.
    [[nodiscard]] fileio::Done remove(Located message);
    // Removing many messages at once (see MailboxAccess::removeAll): each
    // is made ready first, so that the removals themselves take no memory;
    // each file is unlinked as remove() does, answering its size, but
    // neither recorded in the quota nor flushed; then the quota records all
    // of them in one line and every directory they changed is flushed once.
    void prepareRemoval(Located message);
    [[nodiscard]] bool goneByThisOpen(Located message) const;
    [[nodiscard]] fileio::Result<std::int64_t> unlinkMessage(Located message);
    [[nodiscard]] fileio::Done finishRemovals(std::int64_t bytes, std::int64_t count);
    // Renames the message's file to carry exactly `flags` (as
    // normalizedFlags gives them), in cur/; its unique name stays.
    [[nodiscard]] fileio::Done setFlags(Located message, std::string_view flags);
    // Renames the message's file, into cur/, to carry the flags its name
    // has at the rename with `added` and without `removed` (see
    // changedFlags). The rename goes from the name last found and never
    // replaces a file, so it fails when another program renamed the file
    // meanwhile: the name is then found again and the flags worked out anew
    // (see actOn). A file in cur/ whose letters would not change keeps its
    // name.
    [[nodiscard]] fileio::Done changeFlags(Located message, std::string_view added,
                                           std::string_view removed);
    // Moves the message's file, its name, place (new/ or cur/) and
    // modification time kept, into the Maildir directory `target` (opened
    // for delivery). It never replaces a file there, and fails when the
    // target holds a message with its unique name under any flags. Keyword
    // letters are carried by their names (see keywords.h). Across file
    // systems the file is copied, flushed and linked into place before the
    // original is removed.
    [[nodiscard]] fileio::Done moveTo(Located message, OpenMaildir& target);
    // Delivers a copy of the regular file at `source` as a new message,
    // within the Maildir's quota (see quota.h).
    [[nodiscard]] fileio::Done store(const char* source);

    // The Maildir this mailbox belongs to (the Maildir itself, or the one a
    // folder is in): the one whose Maildir++ quota storing and removing keep.
    void setMaildirRoot(std::string root) { maildirRoot_ = std::move(root); }
    [[nodiscard]] const std::string& directory() const noexcept { return directory_; }

    // Flushes the directories this open changed and lets them go; a failure
    // when a flush failed, now or right after a change.
    [[nodiscard]] fileio::Done close();

private:
    [[nodiscard]] static fileio::Result<std::unique_ptr<OpenMaildir>> openListingAt(
        ListingCache& cache, std::string directory, const MaildirState* now);
    // What one try of an act on a message's file came to, with the error
    // number taken at the call that failed.
    struct Attempt {
        enum class Kind { done, vanished, notRegular, nameTaken, refused, failed };
        Kind kind = Kind::done;
        int error = 0;
        static Attempt done() noexcept { return {}; }
        // Taken right after the failed call: ENOENT is a vanished file.
        static Attempt failedNow(bool vanishes = true) noexcept;
    };
    using Act = FunctionRef<Attempt(int dirFd, const StoredMessage& file)>;

    OpenMaildir(ListingCache& cache, std::string directory) noexcept
        : cache_(&cache), environment_(&cache.environment()), directory_(std::move(directory)) {}

    [[nodiscard]] const Reading& reading(Located message) const {
        return *readings_[message.reading];
    }
    [[nodiscard]] int fd(Subdir subdir) const noexcept;
    [[nodiscard]] fileio::Done readAnew();
    void separateTwins();
    [[nodiscard]] bool stillWhereRead(Located message) const;
    [[nodiscard]] StoredMessage knownLocation(Located message) const;
    [[nodiscard]] std::string pathOf(const StoredMessage& location) const;
    // Flushes a directory this open changed, now; a failure is kept for
    // close() to report, since the change itself was made.
    void flush(int dirFd, bool target, Subdir subdir) noexcept;
    void flushChanged() noexcept;
    // Flushes the directories changed since the last flush, now; the first
    // flush that failed.
    [[nodiscard]] fileio::Done flushChangedNow();

    // Runs `act` on the message's file; when it has vanished, looks for it
    // again by its unique name and tries again while the directories keep
    // changing, within this open's time for looking again.
    [[nodiscard]] fileio::Done actOn(Located message, std::string_view step, Act act);
    enum class Search { found, absent, unsettled };
    [[nodiscard]] Search findAgain(Located message);

    // The name a message's file gets in cur/, from the name it has now in
    // `from`; that very name when it stays in cur/ as it is.
    using NameInCur = FunctionRef<std::string(std::string_view name, Subdir from)>;
    [[nodiscard]] fileio::Done renameIntoCur(Located message, NameInCur nameFor);

    [[nodiscard]] fileio::Done targetHolds(const OpenMaildir& target, std::string_view unique);
    [[nodiscard]] fileio::Result<std::string> nameInTarget(std::string_view name,
                                                           const KeywordNames& from,
                                                           KeywordNames& to,
                                                           const std::string& targetDirectory);
    [[nodiscard]] fileio::Done removeOriginal(Located message);

    // What this open learned of a message since its reading: where its file
    // went (empty when it is where the reading found it), and whether this
    // open removed it or moved it away, so that it stays gone. A message's
    // entry is made before anything is changed on disk, so that a change,
    // once made, is recorded without taking memory.
    struct Learned {
        std::string fileName;
        Subdir subdir = Subdir::fresh;
        bool gone = false;

        void movedTo(std::string name, Subdir where) noexcept {
            fileName = std::move(name);
            subdir = where;
        }
    };
    [[nodiscard]] static std::uint64_t keyOf(Located message) noexcept {
        return (static_cast<std::uint64_t>(message.reading) << 32) | message.slot;
    }

    ListingCache* cache_;
    const Environment* environment_;
    std::string directory_;
    std::string maildirRoot_;
    // Readings are only ever added: a Located stays on its message, and the
    // names handed out stay valid, for the whole open.
    std::vector<std::shared_ptr<const Reading>> readings_;
    // The latest reading stands for the directories as they are now (it is
    // not a hint).
    bool exact_ = true;
    // A delivery open holds the directories itself.
    fileio::UniqueFd root_;
    fileio::UniqueFd fresh_;
    fileio::UniqueFd seen_;
    std::unordered_map<std::uint64_t, Learned> learned_;
    // When this open first looked again for a vanished file: its time for
    // looking again counts from then.
    std::optional<timespec> lookingSince_;
    bool freshChanged_ = false;
    bool seenChanged_ = false;
    // A flush made right after a change that failed: the directory and the
    // error, kept without taking memory; close() reports it.
    struct FailedFlush {
        bool failed = false;
        bool target = false;
        Subdir subdir = Subdir::fresh;
        int error = 0;
        std::string targetDirectory;
    };
    FailedFlush failedFlush_;
};

}  // namespace zu::maildir
