// The mailbox store: a mailbox opened for what a call does with it, asked for
// messages by number or identifier, acting on the message found, and closed
// again. What an open is for decides what it offers: an open for a listing
// counts and numbers the messages; an open for a call by number or by
// identifier finds one message (and may take a kept reading as a hint, see
// maildir/listing_cache.h); an open for delivery stores and holds no
// messages. A call that makes no sense on one does not compile.
//
// Every operation answers its result or a Failure that records the step,
// the path and the error number at the system call that failed. Exhausted
// memory is not such a failure: it is thrown, for the interpreter frame's
// one catch to answer.
//
// When the calling process runs as root and the Maildir belongs to another
// user, an open mailbox acts as that user on the file system from open to
// close (see fileio/identity.h): the kernel then grants the call exactly
// what the owner has, and what it makes is the owner's. Only the calling
// thread changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "external/strings.h"
#include "fileio/failure.h"
#include "fileio/identity.h"
#include "fileio/regular_file.h"
#include "fileio/unique_fd.h"

namespace zu {

namespace maildir {
class ListingCache;
class OpenMaildir;
}  // namespace maildir

using fileio::Done;
using fileio::Failure;
using fileio::Result;

// A message of an open mailbox: the open it was found by, the reading it
// was found in, and its place there. It stays on that message for the whole
// open, whatever else is found meanwhile, and reaches nothing after it.
class MessageRef {
public:
    friend bool operator==(const MessageRef&, const MessageRef&) = default;

private:
    friend class MailboxAccess;
    MessageRef(std::uint32_t open, std::uint32_t reading, std::uint32_t slot) noexcept
        : open_(open), reading_(reading), slot_(slot) {}

    std::uint32_t open_;
    std::uint32_t reading_;
    std::uint32_t slot_;
};

// What a listing tells of one message, as its file is now.
struct MessageFacts {
    std::int64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970
    std::string flags;          // the letters after ":2,", in byte order
};

// The flags a message's file name carries: the letters after ":2,", in
// byte order, as MessageFacts gives them.
[[nodiscard]] std::string_view flagsInName(std::string_view fileName) noexcept;

// Letters added to and removed from a message's flags: Maildir flags and
// keywords (see setFlags), none in both.
struct FlagChange {
    std::string added;
    std::string removed;
};

// A flags argument read. Plain letters set the flags exactly (`exact`);
// groups "+LETTERS" and "-LETTERS" ("+S", "+S-T") make a `change`, which
// keeps the flags another program sets meanwhile.
struct FlagsArgument {
    std::string exact;
    std::optional<FlagChange> change;
};

// Reads a flags argument; a failure that says what is wrong when it is
// none: a letter that is not a flag, a sign without a letter after it,
// plain letters mixed with signs, or a letter both added and removed.
[[nodiscard]] Result<FlagsArgument> readFlagsArgument(std::string_view argument);

// A message's file opened for reading, and its size then.
struct OpenedMessage {
    fileio::UniqueFd file;
    std::int64_t size = 0;
};

// What removing several messages at once came to (see removeAll).
struct Removal {
    // Files this call unlinked.
    std::int32_t removed = 0;
    // Messages whose files had gone already: another program deleted them
    // first (or this open did, or moved them away).
    std::int32_t gone = 0;
    // Messages still there: unlinking failed for another reason than the
    // file being gone, and the first such failure says why.
    std::int32_t kept = 0;
    std::optional<Failure> firstKept;
    // A flush of a changed directory that failed: the removals were made,
    // but a crash may still bring them back.
    std::optional<Failure> flush;
};

// What every open shares: acting as the Maildir's owner from open to close,
// and closing exactly once.
class MailboxBase {
public:
    MailboxBase(const MailboxBase&) = delete;
    MailboxBase& operator=(const MailboxBase&) = delete;

    // Flushes the directories this open changed and releases the mailbox;
    // a failure when a flush failed.
    [[nodiscard]] Done close();

    // Acts with the caller's own rights while the result lives, for paths
    // the caller names outside the Maildir (a copy's target).
    [[nodiscard]] fileio::ActingAs::Pause callerRights() noexcept {
        return fileio::ActingAs::Pause(actingAs_);
    }

protected:
    enum class Purpose { listing, numbers, identifiers, delivery };

    explicit MailboxBase(maildir::ListingCache& cache) noexcept;
    // Closes a mailbox left open; the result of that close is not seen.
    ~MailboxBase();

    // `access` is the path of a Maildir; `name` is INBOX, empty, or a
    // Maildir++ folder inside it.
    [[nodiscard]] Done openFor(const NameString& name, const PathString& access, Purpose purpose);
    [[nodiscard]] Done stillActingAsOwner() const;

    maildir::ListingCache* cache_;
    fileio::ActingAs actingAs_;
    std::unique_ptr<maildir::OpenMaildir> open_;
    PathString access_;
    // Counts the opens of this object: a MessageRef of an earlier one is
    // told apart.
    std::uint32_t opens_ = 0;
};

// What an open that finds messages does with a message it found.
class MailboxAccess : public MailboxBase {
public:
    // The message's unique identifier; valid while the mailbox is open.
    [[nodiscard]] std::string_view uidl(MessageRef message) const;
    // Whether another message has the same identifier (twins that could
    // not be given names of their own).
    [[nodiscard]] bool uidlShared(MessageRef message) const;
    // The message's number in the reading it was found in.
    [[nodiscard]] std::int32_t numberOf(MessageRef message) const;
    // The size in bytes of the message's file as it is now. A file renamed
    // by another program (flags changed, moved to cur/) is found again by
    // its identifier.
    [[nodiscard]] Result<std::int64_t> size(MessageRef message);
    // Size, modification time and flags of the message's file as it is now.
    [[nodiscard]] Result<MessageFacts> facts(MessageRef message);
    // The message's file opened for reading.
    [[nodiscard]] Result<OpenedMessage> openFile(MessageRef message);
    // Where the message's file was last found, for a helper thread to open
    // once (fileio::openRegularAt) while this open lives and does not act on
    // the message. A thread starts with the rights of the thread that makes
    // it, so one made while the mailbox is open acts as its owner too. When
    // that open fails, openFile() is the way: it also finds a file renamed
    // meanwhile. Nothing when openFile() would refuse the message.
    [[nodiscard]] std::optional<fileio::FileAt> lastFoundAt(MessageRef message) const;
    // Unlinks the message's file; a failure when it is gone already, so of
    // two opens removing one message exactly one succeeds.
    [[nodiscard]] Done remove(MessageRef message);
    // Unlinks the files of the messages, each as remove() does, so of two
    // opens removing one message exactly one counts it removed; a message
    // given more than once is removed once. One failing does not stop the
    // others. Each directory the removals changed is flushed once, after
    // the last one (close() then has nothing left to flush for them), and
    // the quota records them in one line. Everything the removals need is
    // made ready before the first file goes, so that memory running out
    // stops the call before it changes anything, not halfway (only saying
    // why a message could not be removed, or had gone, takes memory later).
    [[nodiscard]] Removal removeAll(std::span<const MessageRef> messages);
    // Sets the message's flags to exactly `flags` (Maildir flags D F P R S
    // T and keywords a to z, in any order, repeats allowed); the file moves
    // to cur/ as mail readers do, and the identifier stays.
    [[nodiscard]] Done setFlags(MessageRef message, std::string_view flags);
    // Adds and removes letters, applied to the flags the message's file has
    // at the moment it is renamed: when another program renames it in
    // between, its name is read again and the change made anew, within the
    // open's time for looking again, so that no flag set by anybody else is
    // lost. The file moves to cur/; one already there whose letters would
    // not change keeps its name.
    [[nodiscard]] Done changeFlags(MessageRef message, const FlagChange& change);
    // Where the open mailbox's folder has a dovecot-keywords file, a keyword
    // letter means the name the file gives it there; one without a name
    // would take the meaning of the next name a mail reader adds. The first
    // keyword letter of `flags` without a name (none where every one has, or
    // the folder has no such file); a failure when the file cannot be read.
    [[nodiscard]] Result<std::optional<char>> letterWithoutName(std::string_view flags);
    // Moves the message into the mailbox `target` of the same Maildir,
    // keeping its file name, place (new/ or cur/) and modification time.
    // Never replaces a file: a message of that identifier in the target, or
    // a target that does not exist, fails and changes nothing.
    [[nodiscard]] Done move(MessageRef message, const NameString& target);

protected:
    using MailboxBase::MailboxBase;
    // The lookups behind each kind of open's find.
    [[nodiscard]] std::optional<MessageRef> findNumber(std::int32_t number);
    [[nodiscard]] std::optional<MessageRef> findUnique(const NameString& uidl);

private:
    // Whether the message is one this open found.
    [[nodiscard]] bool holds(MessageRef message) const noexcept;
    [[nodiscard]] Done usable(MessageRef message) const;
};

// An open for a listing: the messages numbered from a reading of the
// directories as they are now.
class Mailbox : public MailboxAccess {
public:
    // Uses the readings this process keeps; tests may pass a cache of their
    // own.
    Mailbox() noexcept;
    explicit Mailbox(maildir::ListingCache& cache) noexcept : MailboxAccess(cache) {}

    [[nodiscard]] Done open(const NameString& name, const PathString& access) {
        return openFor(name, access, Purpose::listing);
    }
    [[nodiscard]] std::int32_t count() const noexcept;
    // Message `number`; nothing when no message has that number.
    [[nodiscard]] std::optional<MessageRef> find(std::int32_t number) { return findNumber(number); }
    // The one message whose unique identifier is `uidl`; nothing when none
    // has it, or when two messages share it.
    [[nodiscard]] std::optional<MessageRef> find(const NameString& uidl) { return findUnique(uidl); }
};

// An open for a call that acts on one message found by its number: as a
// listing, except on a network file system, where the latest reading this
// process made is taken as a hint and read anew only when that message's
// file is not where the reading says.
class MailboxByNumber : public MailboxAccess {
public:
    MailboxByNumber() noexcept;
    explicit MailboxByNumber(maildir::ListingCache& cache) noexcept : MailboxAccess(cache) {}

    [[nodiscard]] Done open(const NameString& name, const PathString& access) {
        return openFor(name, access, Purpose::numbers);
    }
    [[nodiscard]] std::optional<MessageRef> find(std::int32_t number) { return findNumber(number); }
};

// An open for a call that acts on one message found by its identifier: the
// latest reading this process made serves while new/ and cur/ are still the
// directories it read, even when they changed since; an identifier names
// one message for good, and the Maildir is read anew when the identifier is
// not in that reading or its file is not where the reading says.
class MailboxByIdentifier : public MailboxAccess {
public:
    MailboxByIdentifier() noexcept;
    explicit MailboxByIdentifier(maildir::ListingCache& cache) noexcept : MailboxAccess(cache) {}

    [[nodiscard]] Done open(const NameString& name, const PathString& access) {
        return openFor(name, access, Purpose::identifiers);
    }
    [[nodiscard]] std::optional<MessageRef> find(const NameString& uidl) { return findUnique(uidl); }
};

// An open for storing alone: the same checks, without listing the messages,
// so that delivering into a big mailbox reads no directory.
class MailboxForDelivery : public MailboxBase {
public:
    MailboxForDelivery() noexcept;
    explicit MailboxForDelivery(maildir::ListingCache& cache) noexcept : MailboxBase(cache) {}

    [[nodiscard]] Done open(const NameString& name, const PathString& access) {
        return openFor(name, access, Purpose::delivery);
    }
    // Delivers a copy of the regular file at `mailFile` as a new message.
    // The file is opened with the rights the open acts with: a root
    // procedure filing for a user can file only what the user could read.
    [[nodiscard]] Done store(const PathString& mailFile);
};

enum class Creation { created, existed };

// Makes the mailbox `name` of the Maildir at `access`: the Maildir itself
// when it is missing, and the named folder in it. `existed` when it was all
// there.
[[nodiscard]] Result<Creation> createMailbox(const NameString& name, const PathString& access);

// The folders of the Maildir at `access`, named as the mailbox argument
// takes them, in byte order.
[[nodiscard]] Result<std::vector<std::string>> listFolders(const PathString& access);

}  // namespace zu
