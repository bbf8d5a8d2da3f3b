// Pieces every mailbox function shares: taking the mailbox arguments,
// closing an opened mailbox exactly once, and finding the addressed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "external/mailbox.h"
#include "external/strings.h"
#include "package/answers.h"
#include "package/arguments.h"
#include "package/stem.h"

namespace zu {

inline constexpr std::size_t mailboxNameArgument = 0;
inline constexpr std::size_t accessArgument = 1;

// Takes the mailbox name and the access value; false when one is too long.
[[nodiscard]] bool takeMailbox(WorkingBuffer& buffer, const Arguments& arguments, NameString& name,
                               PathString& access);

// Takes the stem argument; nothing when it names a stem, otherwise the
// answer that refuses it.
[[nodiscard]] std::optional<Text> takeStem(StemName& stem, std::string_view value) noexcept;

// Closes an opened mailbox on every way out. Only the success path asks for
// the close's result, through close(); elsewhere the destructor closes and
// the result is ignored.
class MailboxCloser {
public:
    explicit MailboxCloser(Mailbox& mailbox) noexcept : mailbox_(&mailbox) {}
    MailboxCloser(const MailboxCloser&) = delete;
    MailboxCloser& operator=(const MailboxCloser&) = delete;
    ~MailboxCloser() {
        if (mailbox_ != nullptr) {
            static_cast<void>(mailbox_->close());
        }
    }
    [[nodiscard]] bool close() noexcept { return std::exchange(mailbox_, nullptr)->close(); }

private:
    Mailbox* mailbox_;
};

// The first message, in cursor order, whose unique identifier equals
// `wanted`; the cursor is left on it. -1 when there is none.
[[nodiscard]] std::int32_t findMessageByUidl(Mailbox& mailbox, const NameString& wanted);

// How a retrieval function names its message.
enum class Addressing { byNumber, byUidl };

struct MessageAddress {
    std::int32_t number = 0;
    NameString uidl;
};

// Takes the fourth argument as a number or an identifier; false when too long.
[[nodiscard]] bool takeAddress(WorkingBuffer& buffer, std::string_view value, Addressing addressing,
                               MessageAddress& into);

// Finds the addressed message and confirms it is present; the cursor then
// stands on it.
[[nodiscard]] bool findPresentMessage(Mailbox& mailbox, Addressing addressing,
                                      const MessageAddress& address);

// Opens the file of the message under the cursor with `open` (a callable
// taking the path and giving true on success). Another program may rename
// the file between the lookup and the open; then it is looked up again, a
// few times, before the message counts as gone.
template <typename Open>
[[nodiscard]] bool openMessageAtCursor(Mailbox& mailbox, Open&& open) {
    constexpr int attempts = 3;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const PathString path = mailbox.fileName(mailbox.current);
        if (open(path.c_str())) {
            return true;
        }
        if (!mailbox.present(mailbox.current)) {
            return false;
        }
    }
    return false;
}

}  // namespace zu
