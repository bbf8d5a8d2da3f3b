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
#include "external/mailbox.h"

#include <sys/stat.h>

#include "maildir/filename.h"
#include "maildir/folder.h"
#include "maildir/listing_cache.h"
#include "maildir/mailboxes.h"
#include "maildir/open_maildir.h"

namespace zu {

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
    switch (purpose) {
    case Purpose::listing:
        open_ = maildir::OpenMaildir::open(*cache_, std::move(*directory), why);
        break;
    case Purpose::identifiers:
        open_ = maildir::OpenMaildir::openForIdentifiers(*cache_, std::move(*directory), why);
        break;
    case Purpose::delivery:
        open_ = maildir::OpenMaildir::openForDelivery(*cache_, std::move(*directory), why);
        break;
    }
    return open_ != nullptr || failed(std::move(why));
}

std::int32_t Mailbox::count() const noexcept { return open_ ? open_->count() : 0; }

std::optional<MessageRef> Mailbox::find(std::int32_t number) const noexcept {
    if (!open_ || !open_->holds(number)) {
        return std::nullopt;
    }
    return MessageRef(number);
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

fileio::UniqueFd Mailbox::openFile(MessageRef message) {
    maildir::OpenMaildir* const open = holding(message);
    if (open == nullptr) {
        return {};
    }
    struct stat status {};
    fileio::UniqueFd file = open->openMessage(message.number(), status);
    if (!file) {
        failure_ = open->failure();
    }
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
    return (open_ && open_->store(mailFile.c_str())) ||
           failed(open_ ? open_->failure() : std::string("no mailbox is open"));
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
    return flushed;
}

}  // namespace zu

namespace zu {

bool validFlags(std::string_view flags) { return maildir::normalizedFlags(flags).has_value(); }

Creation createMailbox(const NameString& name, const PathString& access, std::string& why) {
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
    return maildir::folderNames(access.view(), why);
}

}  // namespace zu
