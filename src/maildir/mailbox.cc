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
//    when its last known name has gone;
//  - treats a file that vanishes between listing and use as moved or deleted
//    by someone else, never as an error of its own;
//  - deletes with a single unlink, so of two programs deleting one message
//    exactly one succeeds;
//  - delivers through tmp/ (write, fsync, link into new/, fsync new/), so a
//    message in new/ is always complete and a reported delivery is durable.
#include "external/mailbox.h"

#include <limits>

#include "maildir/folder.h"
#include "maildir/open_maildir.h"

namespace zu {

namespace {
const NameString noName;
const PathString noPath;
}  // namespace

Mailbox::Mailbox() noexcept = default;
Mailbox::~Mailbox() = default;

bool Mailbox::open(const NameString& name, const PathString& access) noexcept {
    return openFor(name, access, true);
}

bool Mailbox::openForDelivery(const NameString& name, const PathString& access) noexcept {
    return openFor(name, access, false);
}

bool Mailbox::openFor(const NameString& name, const PathString& access, bool listing) noexcept {
    // Nothing of an earlier open may show through a failed one.
    open_.reset();
    count = 0;
    current = 0;
    try {
        std::optional<std::string> directory = maildir::mailboxDirectory(name.view(), access.view());
        if (!directory) {
            return false;
        }
        using Purpose = maildir::OpenMaildir::Purpose;
        open_ = maildir::OpenMaildir::open(std::move(*directory),
                                           listing ? Purpose::listing : Purpose::delivery);
        if (!open_) {
            return false;
        }
        count = open_->count();
        return true;
    } catch (...) {
        open_.reset();
        return false;
    }
}

void Mailbox::first() noexcept { current = 1; }

bool Mailbox::more() const noexcept { return open_ && open_->holds(current); }

void Mailbox::next() noexcept {
    if (more()) {
        ++current;
    }
}

const NameString& Mailbox::uidl(std::int32_t n) {
    if (!open_ || !open_->holds(n)) {
        return noName;
    }
    name_ = NameString(open_->unique(n));
    return name_;
}

bool Mailbox::present(std::int32_t n) noexcept {
    try {
        struct stat status {};
        if (!open_ || !open_->holds(n) || !open_->locate(n, status)) {
            return false;
        }
        current = n;
        return true;
    } catch (...) {
        return false;
    }
}

const PathString& Mailbox::fileName(std::int32_t n) {
    if (!open_ || !open_->holds(n)) {
        return noPath;
    }
    struct stat status {};
    const maildir::StoredMessage* now = open_->locate(n, status);
    path_ = PathString(open_->pathOf(now ? *now : open_->knownLocation(n)));
    return path_;
}

std::int32_t Mailbox::size(std::int32_t n) noexcept {
    try {
        struct stat status {};
        if (!open_ || !open_->holds(n) || !open_->locate(n, status) ||
            status.st_size > std::numeric_limits<std::int32_t>::max()) {
            return -1;
        }
        return static_cast<std::int32_t>(status.st_size);
    } catch (...) {
        return -1;
    }
}

bool Mailbox::remove(std::int32_t n) noexcept { return open_ && open_->holds(n) && open_->remove(n); }

bool Mailbox::store(const PathString& mailFile) noexcept {
    return open_ && open_->store(mailFile.c_str());
}

bool Mailbox::close() noexcept {
    if (!open_) {
        return false;
    }
    const bool flushed = open_->close();
    open_.reset();
    return flushed;
}

}  // namespace zu
