// An open Maildir: the reading taken at open, new/ and cur/ held open, and
// what this open has learned or changed since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "fileio/unique_fd.h"
#include "maildir/keywords.h"
#include "maildir/listing.h"
#include "maildir/listing_cache.h"

namespace zu::maildir {

class OpenMaildir {
public:
    // Opens the Maildir directory, which must hold readable new/ and cur/
    // (never links), and takes its reading from `cache`. Nothing when that
    // fails; `why` then says what failed. Creates nothing.
    [[nodiscard]] static std::unique_ptr<OpenMaildir> open(ListingCache& cache,
                                                           std::string directory,
                                                           std::string& why);
    // For calls that find messages by identifier alone: the same checks,
    // then the latest reading of the Maildir is taken while new/ and cur/
    // are still the directories it read, even when they changed since (see
    // ListingCache::hintFor). find() reads the Maildir anew when the
    // identifier is not in it. Numbers and the count are those of that
    // reading and mean nothing here.
    [[nodiscard]] static std::unique_ptr<OpenMaildir> openForIdentifiers(ListingCache& cache,
                                                                         std::string directory,
                                                                         std::string& why);
    // For calls that act on one message found by its number: the same as
    // open(), except on a network file system, where no reading is ever
    // trusted: there the latest reading is taken as a hint, as for
    // identifiers, and findNumber() checks the one message's file, reading
    // the Maildir anew when it is not where the hint says.
    [[nodiscard]] static std::unique_ptr<OpenMaildir> openForNumbers(ListingCache& cache,
                                                                     std::string directory,
                                                                     std::string& why);
    // The same checks, without a reading: the open holds no messages and
    // serves store() alone, so delivering into a big mailbox reads no
    // directory.
    [[nodiscard]] static std::unique_ptr<OpenMaildir> openForDelivery(ListingCache& cache,
                                                                      std::string directory,
                                                                      std::string& why);

    [[nodiscard]] std::int32_t count() const noexcept;
    [[nodiscard]] bool holds(std::int32_t n) const noexcept { return n >= 1 && n <= count(); }
    // The number of the one message with this unique name; nothing when no
    // message or several have it. An open for identifiers that does not find
    // it in its reading reads the Maildir anew and looks again: numbers
    // found before then name nothing any more.
    [[nodiscard]] std::optional<std::int32_t> find(std::string_view unique);
    // Message n, when it is one: of the reading taken at open; after an open
    // for numbers that took a hint, of a fresh reading when the hint's n-th
    // message is no longer where it was read.
    [[nodiscard]] std::optional<std::int32_t> findNumber(std::int32_t n);
    [[nodiscard]] std::string_view unique(std::int32_t n) const;
    // Whether another message of this reading shares message n's unique name.
    [[nodiscard]] bool uniqueShared(std::int32_t n) const;

    // Message n's file, where it is now, and its status; a file that another
    // program renamed (flags changed, moved from new/ to cur/) is found
    // again by its unique name. False when the message has gone, is not a
    // regular file, or this open removed it.
    [[nodiscard]] bool status(std::int32_t n, struct stat& status);
    // Opens message n's file for reading, found as status() finds it.
    [[nodiscard]] fileio::UniqueFd openMessage(std::int32_t n, struct stat& status);
    // Unlinks message n's file; false when it is gone already.
    [[nodiscard]] bool remove(std::int32_t n);
    // Renames message n's file to carry exactly `flags` (as normalizedFlags
    // gives them), in cur/; its unique name stays. cur/ (and new/ when it
    // came from there) is flushed; a failed flush is reported by close().
    [[nodiscard]] bool setFlags(std::int32_t n, std::string_view flags);
    // Moves message n's file, its name, place (new/ or cur/) and
    // modification time kept, into the Maildir directory `target` (opened
    // for delivery); it never replaces a file there, and fails when the
    // target holds a message with its unique name under any flags. Both directories are
    // flushed; a failed flush is reported by close(). Across file systems
    // the file is copied, flushed and linked into place before the original
    // is removed.
    [[nodiscard]] bool moveTo(std::int32_t n, const OpenMaildir& target);
    // Message n's file name as last found (after status() or an operation).
    [[nodiscard]] std::string_view fileName(std::int32_t n) const;
    // The Maildir this mailbox belongs to (the Maildir itself, or the one a
    // folder is in): the one whose Maildir++ quota storing and removing keep.
    void setMaildirRoot(std::string root) { maildirRoot_ = std::move(root); }
    [[nodiscard]] bool store(const char* source);
    // The last store() failed because the source could not be opened for
    // want of rights.
    [[nodiscard]] bool sourceRefused() const noexcept { return sourceRefused_; }
    // Flushes the directories this open changed; false when a flush fails.
    [[nodiscard]] bool close() noexcept;

    // What made the last failed operation fail, in words.
    [[nodiscard]] const std::string& failure() const noexcept { return failure_; }
    [[nodiscard]] const std::string& directory() const noexcept { return directory_; }

private:
    // What one try of an operation on a message's file came to.
    // refused: the act set failure_ and must not be tried again.
    enum class Try { done, vanished, notRegular, nameTaken, refused, failed };

    OpenMaildir(ListingCache& cache, std::string directory) noexcept
        : cache_(&cache), directory_(std::move(directory)) {}

    [[nodiscard]] int fd(Subdir subdir) const noexcept;
    [[nodiscard]] const OrderedMessages& ordered() const;
    // Flushes a directory this open changed, now. A failure is kept for
    // close() to report: the change itself was made.
    void flush(int dirFd, const std::string& directory, Subdir subdir) noexcept;
    [[nodiscard]] const StoredMessage& knownLocation(std::int32_t n) const;
    // Message n's file is still under the name its reading found.
    [[nodiscard]] bool stillWhereRead(std::int32_t n) const;
    [[nodiscard]] std::string pathOf(const StoredMessage& location) const;

    // Runs `act` (a callable taking the directory descriptor and the file
    // name, giving a Try) on message n's file; when it has vanished, looks
    // for it again by its unique name and retries while the directories
    // keep changing, for a few seconds at most.
    template <typename Act>
    [[nodiscard]] bool actOn(std::int32_t n, std::string_view step, Act&& act);

    // Whether the target holds a message with this unique name, in new/ or
    // cur/ under any flags; true, with failure() saying so, also when it
    // cannot be read.
    [[nodiscard]] bool targetHolds(const OpenMaildir& target, std::string_view unique);

    // The name a message's file `name` takes in the target: the same, or with
    // its keyword letters carried by name into the target's letters, names
    // it lacks added to its dovecot-keywords first. Nothing, with failure_
    // set, when that cannot be done.
    [[nodiscard]] std::optional<std::string> nameInTarget(const std::string& name,
                                                          const KeywordNames& from,
                                                          KeywordNames& to,
                                                          const std::string& targetDirectory);

    // After a move across file systems found the original renamed: removes
    // it under its new name; false when it is gone.
    [[nodiscard]] bool removeOriginal(std::int32_t n);

    enum class Search { found, absent, unsettled };
    [[nodiscard]] Search findAgain(std::int32_t n);

    ListingCache* cache_;
    std::string directory_;
    std::string maildirRoot_;
    // A listing open's directories are those of its reading; a delivery
    // open holds its own.
    std::shared_ptr<const Snapshot> snapshot_;
    // The reading is of the directories as they are now (not a hint).
    bool exact_ = true;
    fileio::UniqueFd root_;
    fileio::UniqueFd fresh_;
    fileio::UniqueFd seen_;
    // What this open learned of a message since its reading: where its file
    // went (empty when it is where the reading found it), and whether this
    // open removed it or moved it away, so that it stays gone. A message's
    // entry is made before anything is changed on disk, so that a change,
    // once made, is recorded without taking memory.
    struct Learned {
        StoredMessage location;
        bool gone = false;
    };
    std::unordered_map<std::int32_t, Learned> learned_;
    bool freshChanged_ = false;
    bool seenChanged_ = false;
    bool sourceRefused_ = false;
    // When this open first looked again for a vanished file; its time for
    // looking again counts from then (see actOn).
    std::optional<timespec> lookingSince_;
    // Why a flush made right after a change failed; close() reports it.
    std::string flushFailure_;
    std::string failure_;
};

}  // namespace zu::maildir
