// The mailbox store: one Mailbox object per call, opened on a mailbox, asked
// for messages by number or identifier, acting on the message found, and
// closed again.
//
// Operations report failure with false (or nothing) and say why in
// failure(). Exhausted memory is not such a failure: it is thrown, for the
// caller's one catch-all to answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "external/strings.h"
#include "fileio/identity.h"
#include "fileio/unique_fd.h"

struct stat;

namespace zu {

namespace maildir {
class ListingCache;
class OpenMaildir;
}  // namespace maildir

// A message of an open mailbox: found once, then acted on.
class MessageRef {
public:
    [[nodiscard]] std::int32_t number() const noexcept { return number_; }

private:
    friend class Mailbox;
    explicit MessageRef(std::int32_t number) noexcept : number_(number) {}

    std::int32_t number_;
};

// What a listing tells of one message, as its file is now.
struct MessageFacts {
    std::int64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
    std::string flags;          // the letters after ":2,", in byte order
};

// When the calling process runs as root and the Maildir belongs to another
// user, a Mailbox acts as that user on the file system from open to close
// (see fileio/identity.h): the kernel then grants the call exactly what the
// owner has, and what it makes is the owner's. Only the calling thread
// changes.
class Mailbox {
public:
    // Uses the listings this process keeps; tests may pass a cache of their
    // own.
    Mailbox() noexcept;
    explicit Mailbox(maildir::ListingCache& cache) noexcept;
    // Closes a mailbox left open; the result of that close is not seen.
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // `access` is the path of a Maildir; `name` is INBOX, empty, or a
    // Maildir++ folder inside it. Numbers are fixed at open: message n is
    // the n-th in delivery order.
    [[nodiscard]] bool open(const NameString& name, const PathString& access);
    // Opens for calls that find messages by identifier alone: the same
    // checks as open(), but a listing this process read before may serve
    // while new/ and cur/ are still the directories it read, even when they
    // changed since, so that a call after another program's change (or this
    // one's own deletion) need not list the whole Maildir again. An
    // identifier names one message for good: find(uidl) acts on its file
    // where it lies, and lists the Maildir anew when the identifier is not
    // in the listing. Numbers and count() mean nothing after this open.
    [[nodiscard]] bool openForIdentifiers(const NameString& name, const PathString& access);
    // Opens for calls that act on one message found by its number: the same
    // as open(), except on a network file system, where the latest reading
    // this process made is taken while new/ and cur/ are still the
    // directories it read, and find(number) reads the Maildir anew only when
    // that message's file is not where the reading says: a walk by number
    // need not list the whole Maildir in every call there. count() is that
    // reading's.
    [[nodiscard]] bool openForNumbers(const NameString& name, const PathString& access);
    // Opens for store() alone: the same checks as open(), without listing
    // the messages, so that delivering into a big mailbox reads no
    // directory. count() is then 0 and no message can be found.
    [[nodiscard]] bool openForDelivery(const NameString& name, const PathString& access);

    [[nodiscard]] std::int32_t count() const noexcept;

    // Message `number`; nothing when no message has that number.
    [[nodiscard]] std::optional<MessageRef> find(std::int32_t number);
    // The one message whose unique identifier is `uidl`; nothing when none
    // has it, or when two messages share it (they are then reached by
    // number only).
    [[nodiscard]] std::optional<MessageRef> find(const NameString& uidl);

    // The message's unique identifier; valid while the mailbox is open;
    // empty for a message the open mailbox does not hold.
    [[nodiscard]] std::string_view uidl(MessageRef message) const;
    // Whether another message of the open mailbox has the same identifier
    // (twins that could not be given names of their own).
    [[nodiscard]] bool uidlShared(MessageRef message) const;
    // The size in bytes of the message's file as it is now; nothing when
    // the file has gone. A file renamed by another program (flags changed,
    // moved to cur/) is found again by its identifier.
    [[nodiscard]] std::optional<std::int64_t> size(MessageRef message);
    // The message's file opened for reading, and its size then; invalid
    // when it has gone or is not a regular file.
    [[nodiscard]] fileio::UniqueFd openFile(MessageRef message, std::int64_t& size);
    [[nodiscard]] fileio::UniqueFd openFile(MessageRef message) {
        std::int64_t size = 0;
        return openFile(message, size);
    }
    // Unlinks the message's file; false when it is gone already, so of two
    // opens removing one message exactly one succeeds.
    [[nodiscard]] bool remove(MessageRef message);
    // Sets the message's flags to exactly `flags` (Maildir flags D F P R S
    // T and keywords a to z, in any order, repeats allowed); the file moves
    // to cur/ as mail readers do, and the identifier stays. Letters that
    // are not flags are refused by validFlags(); check them first.
    [[nodiscard]] bool setFlags(MessageRef message, std::string_view flags);
    // Where the open mailbox's folder has a dovecot-keywords file, a keyword
    // letter means the name the file gives it there; one without a name
    // would take the meaning of the next name a mail reader adds. `named`
    // when every keyword letter of `flags` has a name, or the folder has no
    // such file; else failure() says which letter has none, or why the file
    // cannot be read.
    enum class KeywordCheck { named, unnamed, unreadable };
    [[nodiscard]] KeywordCheck checkKeywords(std::string_view flags);
    // Moves the message into the mailbox `target` of the same Maildir,
    // keeping its file name, place (new/ or cur/) and modification time.
    // Never replaces a file: a message of that name in the target, or a
    // target that does not exist, fails and changes nothing.
    [[nodiscard]] bool move(MessageRef message, const NameString& target);
    // Size, modification time and flags of the message's file as it is now;
    // nothing when it has gone.
    [[nodiscard]] std::optional<MessageFacts> facts(MessageRef message);
    // Delivers a copy of the regular file at `mailFile` as a new message.
    // The file is opened with the rights the open acts with: a root
    // procedure filing for a user can file only what the user could read.
    [[nodiscard]] bool store(const PathString& mailFile);

    // Acts with the caller's own rights while the result lives, for paths
    // the caller names outside the Maildir (a copy's target).
    [[nodiscard]] fileio::ActingAs::Pause callerRights() noexcept {
        return fileio::ActingAs::Pause(actingAs_);
    }

    // Flushes the directories this open changed and releases the mailbox;
    // false when a flush fails.
    [[nodiscard]] bool close() noexcept;

    // What made the last failed operation fail, in words.
    [[nodiscard]] const std::string& failure() const noexcept { return failure_; }

private:
    enum class Purpose { listing, numbers, identifiers, delivery };
    [[nodiscard]] bool openFor(const NameString& name, const PathString& access, Purpose purpose);
    [[nodiscard]] bool failed(std::string why);
    // The open mailbox when it holds the message; else nothing, with
    // failure() saying so. A MessageRef kept past its open reaches nothing.
    [[nodiscard]] maildir::OpenMaildir* holding(MessageRef message);
    // The status of the message's file as it is now; false, with failure()
    // saying why, when it has gone.
    [[nodiscard]] bool statusOf(MessageRef message, struct stat& status);

    maildir::ListingCache* cache_;
    // Declared before the open mailbox, so that it is given up after it.
    fileio::ActingAs actingAs_;
    std::unique_ptr<maildir::OpenMaildir> open_;
    PathString access_;
    std::string failure_;
};

// True when every letter is a Maildir flag or keyword (see setFlags).
[[nodiscard]] bool validFlags(std::string_view flags);

enum class Creation { created, existed, failed };

// Makes the mailbox `name` of the Maildir at `access`: the Maildir itself
// when it is missing, and the named folder in it. `existed` when it was all
// there; `failed` with `why`.
[[nodiscard]] Creation createMailbox(const NameString& name, const PathString& access,
                                     std::string& why);

// The folders of the Maildir at `access`, named as the mailbox argument
// takes them, in byte order; nothing, with `why`, when `access` cannot be
// read as a Maildir.
[[nodiscard]] std::optional<std::vector<std::string>> listFolders(const PathString& access,
                                                                  std::string& why);

}  // namespace zu
