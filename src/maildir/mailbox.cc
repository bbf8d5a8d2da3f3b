// The Maildir store behind Mailbox.
//
// Concurrency: Maildir is lock-free. While a mailbox is open here, other
// programs (delivery agents, IMAP servers, mail readers, another call of this
// package) may deliver into new/, move messages to cur/, rewrite their flags
// and delete them. This store therefore
//  - numbers the messages once, at open, from one reading of new/ and cur/,
//    and never renumbers while open;
//  - names a message by its unique name (the file name up to ':'), which a
//    rename by another program keeps, and finds the file again by that name
//    when its last known name has gone, looking again while the directories
//    keep changing;
//  - gives each of two files that share a unique name a name of its own, so
//    that an identifier reaches one message;
//  - treats a file that vanishes between listing and use as moved or deleted
//    by someone else, never as an error of its own;
//  - deletes with a single unlink, so of two programs deleting one message
//    exactly one succeeds;
//  - delivers through tmp/ (write, fsync, link into new/, fsync new/), so a
//    message in new/ is always complete and a reported delivery is durable.
//
// Rights: a root process works in a user's Maildir as that user (see
// actAsOwnerOf below), so the kernel, not this code, decides what it may
// reach there.
#include "external/mailbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/failure_text.h"
#include "maildir/filename.h"
#include "maildir/folder.h"
#include "maildir/keywords.h"
#include "maildir/listing_cache.h"
#include "maildir/mailboxes.h"
#include "maildir/open_maildir.h"

namespace zu {

namespace {

// "/home/ann/Maildir" for "/home/ann/Maildir/" and "/home/ann" for
// "/home/ann/Maildir".
std::string parentOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

// A root process acts as the owner of the Maildir directory at `access`, as
// local delivery agents do: its owner and group, and the owner's groups.
// A Maildir that is still to be made takes the owner of the directory it is
// made in, when `orParent`. A root-owned Maildir, and a process that is not
// root, keep the caller's own rights.
bool actAsOwnerOf(std::string_view access, bool orParent, fileio::ActingAs& actingAs,
                  std::string& why) {
    if (::geteuid() != 0 || access.empty()) {
        return true;
    }
    std::string path(access);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno != ENOENT || !orParent) {
            why = fileio::failureText("cannot open", path, errno);
            return false;
        }
        path = parentOf(access);
        if (::stat(path.c_str(), &status) != 0) {
            why = fileio::failureText("cannot open", path, errno);
            return false;
        }
    }
    const std::optional<fileio::Identity> owner = fileio::identityToActAs(status.st_uid,
                                                                          status.st_gid);
    return !owner || actingAs.begin(*owner, why);
}

}  // namespace

Mailbox::Mailbox() noexcept : cache_(&maildir::processListingCache()) {}

Mailbox::Mailbox(maildir::ListingCache& cache) noexcept : cache_(&cache) {}

Mailbox::~Mailbox() { static_cast<void>(close()); }

bool Mailbox::failed(std::string why) {
    failure_ = std::move(why);
    return false;
}

bool Mailbox::open(const NameString& name, const PathString& access) {
    return openFor(name, access, Purpose::listing);
}

bool Mailbox::openForNumbers(const NameString& name, const PathString& access) {
    return openFor(name, access, Purpose::numbers);
}

bool Mailbox::openForIdentifiers(const NameString& name, const PathString& access) {
    return openFor(name, access, Purpose::identifiers);
}

bool Mailbox::openForDelivery(const NameString& name, const PathString& access) {
    return openFor(name, access, Purpose::delivery);
}

bool Mailbox::openFor(const NameString& name, const PathString& access, Purpose purpose) {
    // Nothing of an earlier open may show through a failed one; what it
    // changed is flushed first.
    static_cast<void>(close());
    access_ = access;
    std::optional<std::string> directory = maildir::mailboxDirectory(name.view(), access.view());
    if (!directory) {
        return failed(access.empty() ? "the access value is empty"
                                     : maildir::mailboxNameRefusal(name.view()));
    }
    std::string why;
    if (!actAsOwnerOf(access.view(), false, actingAs_, why)) {
        return failed(std::move(why));
    }
    switch (purpose) {
    case Purpose::listing:
        open_ = maildir::OpenMaildir::open(*cache_, std::move(*directory), why);
        break;
    case Purpose::numbers:
        open_ = maildir::OpenMaildir::openForNumbers(*cache_, std::move(*directory), why);
        break;
    case Purpose::identifiers:
        open_ = maildir::OpenMaildir::openForIdentifiers(*cache_, std::move(*directory), why);
        break;
    case Purpose::delivery:
        open_ = maildir::OpenMaildir::openForDelivery(*cache_, std::move(*directory), why);
        break;
    }
    if (open_ == nullptr) {
        actingAs_.release();
        return failed(std::move(why));
    }
    open_->setMaildirRoot(std::string(access.view()));
    return true;
}

std::int32_t Mailbox::count() const noexcept { return open_ ? open_->count() : 0; }

std::optional<MessageRef> Mailbox::find(std::int32_t number) {
    if (!open_) {
        return std::nullopt;
    }
    const std::optional<std::int32_t> found = open_->findNumber(number);
    if (!found) {
        return std::nullopt;
    }
    return MessageRef(*found);
}

bool Mailbox::uidlShared(MessageRef message) const {
    return open_ && open_->holds(message.number()) && open_->uniqueShared(message.number());
}

std::optional<MessageRef> Mailbox::find(const NameString& uidl) {
    if (!open_) {
        return std::nullopt;
    }
    const std::optional<std::int32_t> number = open_->find(uidl.view());
    if (!number) {
        return std::nullopt;
    }
    return MessageRef(*number);
}

maildir::OpenMaildir* Mailbox::holding(MessageRef message) {
    if (!open_ || !open_->holds(message.number())) {
        failure_ = "no message " + std::to_string(message.number()) + " in an open mailbox";
        return nullptr;
    }
    if (!actingAs_.intact()) {
        failure_ = "cannot act as the mailbox's owner " + actingAs_.identity().name + " again";
        return nullptr;
    }
    return open_.get();
}

std::string_view Mailbox::uidl(MessageRef message) const {
    if (!open_ || !open_->holds(message.number())) {
        return {};
    }
    return open_->unique(message.number());
}

bool Mailbox::statusOf(MessageRef message, struct stat& status) {
    maildir::OpenMaildir* const open = holding(message);
    return open != nullptr && (open->status(message.number(), status) || failed(open->failure()));
}

std::optional<std::int64_t> Mailbox::size(MessageRef message) {
    struct stat status {};
    if (!statusOf(message, status)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(status.st_size);
}

fileio::UniqueFd Mailbox::openFile(MessageRef message, std::int64_t& size) {
    maildir::OpenMaildir* const open = holding(message);
    if (open == nullptr) {
        return {};
    }
    struct stat status {};
    fileio::UniqueFd file = open->openMessage(message.number(), status);
    if (!file) {
        failure_ = open->failure();
    }
    size = static_cast<std::int64_t>(status.st_size);
    return file;
}

bool Mailbox::remove(MessageRef message) {
    maildir::OpenMaildir* const open = holding(message);
    return open != nullptr && (open->remove(message.number()) || failed(open->failure()));
}

bool Mailbox::setFlags(MessageRef message, std::string_view flags) {
    const std::optional<std::string> normalized = maildir::normalizedFlags(flags);
    if (!normalized) {
        return failed("not Maildir flags: '" + std::string(flags) + "'");
    }
    maildir::OpenMaildir* const open = holding(message);
    return open != nullptr &&
           (open->setFlags(message.number(), *normalized) || failed(open->failure()));
}

Mailbox::KeywordCheck Mailbox::checkKeywords(std::string_view flags) {
    if (!open_) {
        static_cast<void>(failed("no mailbox is open"));
        return KeywordCheck::unreadable;
    }
    std::string why;
    const std::optional<maildir::KeywordNames> names =
        maildir::KeywordNames::read(open_->directory(), why);
    if (!names) {
        static_cast<void>(failed(std::move(why)));
        return KeywordCheck::unreadable;
    }
    if (const std::optional<char> letter = maildir::letterWithoutName(flags, *names)) {
        static_cast<void>(failed(std::string("the keyword letter '") + *letter +
                                 "' has no name in " +
                                 maildir::pathIn(open_->directory(), "dovecot-keywords")));
        return KeywordCheck::unnamed;
    }
    return KeywordCheck::named;
}

bool Mailbox::move(MessageRef message, const NameString& target) {
    maildir::OpenMaildir* const open = holding(message);
    if (open == nullptr) {
        return false;
    }
    const std::optional<std::string> directory =
        maildir::mailboxDirectory(target.view(), access_.view());
    if (!directory) {
        return failed(maildir::mailboxNameRefusal(target.view()));
    }
    std::string why;
    const std::unique_ptr<maildir::OpenMaildir> into =
        maildir::OpenMaildir::openForDelivery(*cache_, *directory, why);
    if (!into) {
        return failed("no target mailbox: " + why);
    }
    return open->moveTo(message.number(), *into) || failed(open->failure());
}

std::optional<MessageFacts> Mailbox::facts(MessageRef message) {
    struct stat status {};
    if (!statusOf(message, status)) {
        return std::nullopt;
    }
    return MessageFacts{static_cast<std::int64_t>(status.st_size),
                        static_cast<std::int64_t>(status.st_mtim.tv_sec),
                        std::string(maildir::flagsOf(open_->fileName(message.number())))};
}

bool Mailbox::store(const PathString& mailFile) {
    if (!open_) {
        return failed("no mailbox is open");
    }
    if (!actingAs_.intact()) {
        return failed("cannot act as the mailbox's owner " + actingAs_.identity().name + " again");
    }
    if (open_->store(mailFile.c_str())) {
        return true;
    }
    if (actingAs_.active() && open_->sourceRefused()) {
        return failed("the mailbox's owner " + actingAs_.identity().name + " cannot read " +
                      std::string(mailFile.view()) + " (a file filed for a user must be " +
                      "readable by that user)");
    }
    return failed(open_->failure());
}

bool Mailbox::close() noexcept {
    if (!open_) {
        return false;
    }
    const bool flushed = open_->close();
    if (!flushed) {
        try {
            failure_ = open_->failure();
        } catch (...) {
        }
    }
    open_.reset();
    actingAs_.release();
    return flushed;
}

}  // namespace zu

namespace zu {

bool validFlags(std::string_view flags) { return maildir::normalizedFlags(flags).has_value(); }

Creation createMailbox(const NameString& name, const PathString& access, std::string& why) {
    fileio::ActingAs actingAs;
    if (!actAsOwnerOf(access.view(), true, actingAs, why)) {
        return Creation::failed;
    }
    switch (maildir::createMailbox(name.view(), access.view(), why)) {
    case maildir::Creation::created:
        return Creation::created;
    case maildir::Creation::existed:
        return Creation::existed;
    case maildir::Creation::failed:
        break;
    }
    return Creation::failed;
}

std::optional<std::vector<std::string>> listFolders(const PathString& access, std::string& why) {
    fileio::ActingAs actingAs;
    if (!actAsOwnerOf(access.view(), false, actingAs, why)) {
        return std::nullopt;
    }
    return maildir::folderNames(access.view(), why);
}

}  // namespace zu
