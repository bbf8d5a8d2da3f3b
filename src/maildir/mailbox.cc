// The store's face, Mailbox and its kinds, over an open Maildir.
#include "external/mailbox.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "maildir/filename.h"
#include "maildir/folder.h"
#include "maildir/keywords.h"
#include "maildir/listing_cache.h"
#include "maildir/mailboxes.h"
#include "maildir/open_maildir.h"
#include "maildir/owner.h"

namespace zu {

namespace {

// Turns the two numbers a MessageRef carries into the place OpenMaildir works with. It checks
// nothing; callers test the reference with holds() or usable().
maildir::Located located(std::uint32_t reading, std::uint32_t slot) {
    return maildir::Located{reading, slot};
}

}  // namespace

std::string_view flagsInName(std::string_view fileName) noexcept {
    return maildir::flagsOf(fileName);
}

MailboxBase::MailboxBase(maildir::ListingCache& cache) noexcept : cache_(&cache) {}

// The open goes before the identity, so that what it still has to flush is flushed while acting as
// the mailbox's owner.
MailboxBase::~MailboxBase() {
    // Flushed by the open's own destructor; the result is not seen.
    open_.reset();
    actingAs_.release();
}

// Leaves either a mailbox open and the process acting as its owner, or a failure and no mailbox
// open. The owner's identity is taken on before the directory is opened, so the opening is done
// with the owner's rights.
Done MailboxBase::openFor(const NameString& name, const PathString& access, Purpose purpose) {
    // Nothing of an earlier open may show through a failed one; what it
    // changed is flushed first.
    open_.reset();
    actingAs_.release();
    // Counted before anything can fail, so references from an earlier open stop matching even when
    // this one fails: a reference made while opens_ was 3 is refused once it is 4.
    ++opens_;
    access_ = access;
    std::optional<std::string> directory = maildir::mailboxDirectory(name.view(), access.view());
    if (!directory) {
        return fileio::refused({}, access.empty() ? "the access value is empty"
                                                  : maildir::mailboxNameRefusal(name.view()));
    }
    if (Done acting = maildir::actAsOwnerOf(access.view(), false, actingAs_); !acting) {
        return acting;
    }
    using Open = maildir::OpenMaildir;
    // Only the chosen branch is evaluated, so `directory` is moved from once. A purpose other than
    // the first three opens for delivery.
    Result<std::unique_ptr<Open>> opened =
        purpose == Purpose::listing       ? Open::openListing(*cache_, std::move(*directory))
        : purpose == Purpose::numbers     ? Open::openForNumbers(*cache_, std::move(*directory))
        : purpose == Purpose::identifiers ? Open::openForIdentifiers(*cache_, std::move(*directory))
                                          : Open::openForDelivery(*cache_, std::move(*directory));
    if (!opened) {
        actingAs_.release();
        return std::move(opened).failure();
    }
    open_ = std::move(*opened);
    open_->setMaildirRoot(std::string(access.view()));
    return {};
}

// The precondition of the operations that touch files. The open is tested first, so a closed
// mailbox is reported as such and not as a lost identity.
Done MailboxBase::stillActingAsOwner() const {
    if (!open_) {
        return fileio::refused({}, "no mailbox is open");
    }
    if (!actingAs_.intact()) {
        return fileio::refused({}, "cannot act as the mailbox's owner " +
                                       actingAs_.identity().name + " again");
    }
    return {};
}

// The result is saved before the open is destroyed, and the identity is given up last. A failed
// close still leaves the mailbox closed, so a second call is refused.
Done MailboxBase::close() {
    if (!open_) {
        return fileio::refused({}, "no mailbox is open");
    }
    Done closed = open_->close();
    open_.reset();
    actingAs_.release();
    return closed;
}

// The open's number is compared before the place is looked up: the same reading and slot may name
// a different message in another open.
bool MailboxAccess::holds(MessageRef message) const noexcept {
    return open_ && message.open_ == opens_ &&
           open_->holds(located(message.reading_, message.slot_));
}

// Gives the reason for a refusal, where holds() gives only yes or no. The identity is checked as
// well, since the callers go on to work on files.
Done MailboxAccess::usable(MessageRef message) const {
    if (Done acting = stillActingAsOwner(); !acting) {
        return acting;
    }
    if (!holds(message)) {
        return fileio::refused({}, "the message was not found by this open of the mailbox");
    }
    return {};
}

std::string_view MailboxAccess::uidl(MessageRef message) const {
    return holds(message) ? open_->unique(located(message.reading_, message.slot_))
                          : std::string_view();
}

bool MailboxAccess::uidlShared(MessageRef message) const {
    return holds(message) && open_->uniqueShared(located(message.reading_, message.slot_));
}

// Messages are numbered from 1, so 0 stands for a reference this open does not hold.
std::int32_t MailboxAccess::numberOf(MessageRef message) const {
    return holds(message) ? open_->numberOf(located(message.reading_, message.slot_)) : 0;
}

Result<std::int64_t> MailboxAccess::size(MessageRef message) {
    if (Done ready = usable(message); !ready) {
        return std::move(ready).failure();
    }
    Result<struct stat> status = open_->status(located(message.reading_, message.slot_));
    if (!status) {
        return std::move(status).failure();
    }
    return static_cast<std::int64_t>(status->st_size);
}

// Size and modification time, in whole seconds, come from one status query; the flags come from
// the file name and need no further look at the file.
Result<MessageFacts> MailboxAccess::facts(MessageRef message) {
    if (Done ready = usable(message); !ready) {
        return std::move(ready).failure();
    }
    const maildir::Located where = located(message.reading_, message.slot_);
    Result<struct stat> status = open_->status(where);
    if (!status) {
        return std::move(status).failure();
    }
    return MessageFacts{static_cast<std::int64_t>(status->st_size),
                        static_cast<std::int64_t>(status->st_mtim.tv_sec),
                        std::string(maildir::flagsOf(open_->fileName(where)))};
}

Result<OpenedMessage> MailboxAccess::openFile(MessageRef message) {
    if (Done ready = usable(message); !ready) {
        return std::move(ready).failure();
    }
    Result<maildir::OpenedFile> opened = open_->openMessage(located(message.reading_, message.slot_));
    if (!opened) {
        return std::move(opened).failure();
    }
    return OpenedMessage{std::move(opened->file), static_cast<std::int64_t>(opened->status.st_size)};
}

// A lost identity and an unknown reference both give nothing; the reason is dropped.
std::optional<fileio::FileAt> MailboxAccess::lastFoundAt(MessageRef message) const {
    if (!usable(message)) {
        return std::nullopt;
    }
    return open_->lastFoundAt(located(message.reading_, message.slot_));
}

Done MailboxAccess::remove(MessageRef message) {
    if (Done ready = usable(message); !ready) {
        return ready;
    }
    return open_->remove(located(message.reading_, message.slot_));
}

// Works in two passes: the first sorts out the references and prepares each removal, the second
// unlinks. One failure does not stop the rest; only the first is reported, while the counts cover
// the others. For references A, A and B, where B's file turns out to be missing, the result is one
// removed, one gone and none kept.
Removal MailboxAccess::removeAll(std::span<const MessageRef> messages) {
    Removal removal;
    // Nothing has been looked at yet, so every reference counts as kept here, repeated ones
    // included.
    if (Done acting = stillActingAsOwner(); !acting) {
        removal.kept = static_cast<std::int32_t>(messages.size());
        removal.firstKept = std::move(acting).failure();
        return removal;
    }
    std::vector<maildir::Located> toRemove;
    toRemove.reserve(messages.size());
    std::unordered_set<std::uint64_t> taken;
    taken.reserve(messages.size());
    for (const MessageRef& message : messages) {
        const maildir::Located where = located(message.reading_, message.slot_);
        // Tested before duplicates are weeded out, so a foreign reference given twice counts as
        // kept twice.
        if (!holds(message)) {
            ++removal.kept;
            if (!removal.firstKept) {
                removal.firstKept =
                    fileio::refused({}, "the message was not found by this open of the mailbox");
            }
            continue;
        }
        // The key holds the reading in the upper 32 bits and the slot in the lower, so reading 2,
        // slot 5 becomes 0x200000005 and different places never collide. A repeated message is
        // skipped without being counted.
        if (!taken.insert((std::uint64_t{where.reading} << 32) | where.slot).second) {
            continue;
        }
        if (open_->goneByThisOpen(where)) {
            ++removal.gone;
            continue;
        }
        open_->prepareRemoval(where);
        toRemove.push_back(where);
    }
    std::int64_t bytes = 0;
    for (const maildir::Located& where : toRemove) {
        Result<std::int64_t> removed = open_->unlinkMessage(where);
        if (removed) {
            ++removal.removed;
            // An unlink that finds no file counts as gone, not as a failure: the message is no
            // longer there, which is what the caller wanted.
            bytes += *removed;
        } else if (removed.failure().error == ENOENT) {
            ++removal.gone;
        } else {
            ++removal.kept;
            if (!removal.firstKept) {
                removal.firstKept = std::move(removed).failure();
            }
        }
    }
    // Called once for the whole batch with the totals of what was really unlinked. A failure here
    // is reported apart from the counts, because the files have already been unlinked.
    if (Done flushed = open_->finishRemovals(bytes, removal.removed); !flushed) {
        removal.flush = std::move(flushed).failure();
    }
    return removal;
}

// The letters are checked before the mailbox, so bad flags are refused with the same message
// whether or not one is open. The normalized form is what gets passed on.
Done MailboxAccess::setFlags(MessageRef message, std::string_view flags) {
    const std::optional<std::string> normalized = maildir::normalizedFlags(flags);
    if (!normalized) {
        return fileio::refused({}, "not Maildir flags: '" + std::string(flags) + "'");
    }
    if (Done ready = usable(message); !ready) {
        return ready;
    }
    return open_->setFlags(located(message.reading_, message.slot_), *normalized);
}

// Both sets of letters are checked before anything is changed, so a bad letter in `removed` also
// stops the additions. The check only validates; the letters go on as given.
Done MailboxAccess::changeFlags(MessageRef message, const FlagChange& change) {
    for (const std::string_view letters : {change.added, change.removed}) {
        if (!maildir::normalizedFlags(letters)) {
            return fileio::refused({}, "not Maildir flags: '" + std::string(letters) + "'");
        }
    }
    if (Done ready = usable(message); !ready) {
        return ready;
    }
    return open_->changeFlags(located(message.reading_, message.slot_), change.added,
                              change.removed);
}

// The keyword names are read from the mailbox directory on each call, so this needs an open
// mailbox but no message.
Result<std::optional<char>> MailboxAccess::letterWithoutName(std::string_view flags) {
    if (Done usable = stillActingAsOwner(); !usable) {
        return std::move(usable).failure();
    }
    Result<maildir::KeywordNames> names = maildir::KeywordNames::read(open_->directory());
    if (!names) {
        return std::move(names).failure();
    }
    return maildir::letterWithoutName(flags, *names);
}

// The target name is resolved against the access value of the current open, so both mailboxes
// belong to the same Maildir. The target is opened only for this call and closes when `into` goes
// out of scope.
Done MailboxAccess::move(MessageRef message, const NameString& target) {
    if (Done ready = usable(message); !ready) {
        return ready;
    }
    std::optional<std::string> directory =
        maildir::mailboxDirectory(target.view(), access_.view());
    if (!directory) {
        return fileio::refused({}, maildir::mailboxNameRefusal(target.view()));
    }
    Result<std::unique_ptr<maildir::OpenMaildir>> into =
        maildir::OpenMaildir::openForDelivery(*cache_, std::move(*directory));
    if (!into) {
        Failure failure = std::move(into).failure();
        failure.step = "no target mailbox: " + failure.step;
        return failure;
    }
    return open_->moveTo(located(message.reading_, message.slot_), **into);
}

// The kinds that follow share the one process-wide cache, so a reading made through one object can
// serve another.
Mailbox::Mailbox() noexcept : MailboxAccess(maildir::processListingCache()) {}
MailboxByNumber::MailboxByNumber() noexcept : MailboxAccess(maildir::processListingCache()) {}
MailboxByIdentifier::MailboxByIdentifier() noexcept
    : MailboxAccess(maildir::processListingCache()) {}
MailboxForDelivery::MailboxForDelivery() noexcept : MailboxBase(maildir::processListingCache()) {}

std::int32_t Mailbox::count() const noexcept { return open_ ? open_->count() : 0; }

// The reference is stamped with the current open's number, which holds() later compares. With no
// mailbox open, nothing is found.
std::optional<MessageRef> MailboxAccess::findNumber(std::int32_t number) {
    const std::optional<maildir::Located> found = open_ ? open_->findNumber(number) : std::nullopt;
    return found ? std::optional(MessageRef(opens_, found->reading, found->slot)) : std::nullopt;
}

std::optional<MessageRef> MailboxAccess::findUnique(const NameString& uidl) {
    const std::optional<maildir::Located> found = open_ ? open_->findUnique(uidl.view()) : std::nullopt;
    return found ? std::optional(MessageRef(opens_, found->reading, found->slot)) : std::nullopt;
}

Done MailboxForDelivery::store(const PathString& mailFile) {
    if (Done usable = stillActingAsOwner(); !usable) {
        return usable;
    }
    Done stored = open_->store(mailFile.c_str());
    if (stored || !actingAs_.active()) {
        return stored;
    }
    const Failure& failure = stored.failure();
    // Only a refusal on the mail file itself is reworded; a permission error on another path, such
    // as one in the mailbox, is returned unchanged. The new failure carries error number 0, so
    // callers cannot tell this case by EACCES.
    if (failure.path == mailFile.view() && (failure.error == EACCES || failure.error == EPERM)) {
        return Failure{"the mailbox's owner " + actingAs_.identity().name + " cannot read",
                       std::string(mailFile.view()), 0,
                       "a file filed for a user must be readable by that user"};
    }
    return stored;
}

// The identity is held by a local object, so it lasts until the mailbox is made and ends on every
// return path. The result is translated from the inner Creation type to the public one of the same
// name.
Result<Creation> createMailbox(const NameString& name, const PathString& access) {
    fileio::ActingAs actingAs;
    if (Done acting = maildir::actAsOwnerOf(access.view(), true, actingAs); !acting) {
        return std::move(acting).failure();
    }
    Result<maildir::Creation> made = maildir::createMailbox(name.view(), access.view());
    if (!made) {
        return std::move(made).failure();
    }
    return *made == maildir::Creation::created ? Creation::created : Creation::existed;
}

// Lists the folders while acting as the owner, so what is found depends on that user's rights and
// not on the caller's.
Result<std::vector<std::string>> listFolders(const PathString& access) {
    fileio::ActingAs actingAs;
    if (Done acting = maildir::actAsOwnerOf(access.view(), false, actingAs); !acting) {
        return std::move(acting).failure();
    }
    return maildir::folderNames(access.view());
}

}  // namespace zu
