// The mailbox store: one Mailbox object per call, opened on a mailbox,
// walked, asked about its messages and closed again.
#pragma once

#include <cstdint>
#include <memory>

#include "external/strings.h"

namespace zu {

namespace maildir {
class OpenMaildir;
}

class Mailbox {
public:
    // The number of the message under the cursor, valid after first(),
    // next() and a true present().
    std::int32_t current = 0;
    // The number of messages, fixed when the mailbox is opened.
    std::int32_t count = 0;

    Mailbox() noexcept;
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    // `access` is the path of a Maildir; `name` is INBOX, empty, or a
    // Maildir++ folder inside it.
    [[nodiscard]] bool open(const NameString& name, const PathString& access) noexcept;
    // Opens for store() alone: the same checks as open(), without listing
    // the messages, so that delivering into a big mailbox reads no
    // directory. count is then 0 and no message can be reached.
    [[nodiscard]] bool openForDelivery(const NameString& name, const PathString& access) noexcept;

    void first() noexcept;
    [[nodiscard]] bool more() const noexcept;
    void next() noexcept;

    // The unique name of message n; empty when n names no message. The
    // result stays valid until the next call of uidl().
    [[nodiscard]] const NameString& uidl(std::int32_t n);
    // True when message n exists and its file is still there, found again by
    // its unique name if another program renamed it. Moves the cursor to n.
    [[nodiscard]] bool present(std::int32_t n) noexcept;
    // The path of message n's file as it is now; empty when n names no
    // message. Valid until the next call of fileName().
    [[nodiscard]] const PathString& fileName(std::int32_t n);
    // The size in bytes of message n's file; -1 when n names no message, its
    // file has gone, or the size does not fit.
    [[nodiscard]] std::int32_t size(std::int32_t n) noexcept;
    // Unlinks message n's file; false when it is gone already.
    [[nodiscard]] bool remove(std::int32_t n) noexcept;
    // Delivers a copy of the regular file at `mailFile` as a new message.
    [[nodiscard]] bool store(const PathString& mailFile) noexcept;
    // Flushes the directories this open changed and releases the mailbox;
    // false when a flush fails.
    [[nodiscard]] bool close() noexcept;

private:
    [[nodiscard]] bool openFor(const NameString& name, const PathString& access,
                               bool listing) noexcept;

    PathString path_;
    NameString name_;
    std::unique_ptr<maildir::OpenMaildir> open_;
};

}  // namespace zu
