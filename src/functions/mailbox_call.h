// Pieces every mailbox function shares: where it finds its arguments, how
// it takes them, and how it finds the addressed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "external/mailbox.h"
#include "external/strings.h"
#include "package/answers.h"
#include "package/arguments.h"
#include "package/stem.h"

namespace zu {

// The argument layouts. Every mailbox function takes the mailbox name and
// the access value first; what follows depends on the family.
struct MailboxLayout {
    static constexpr std::size_t mailbox = 0;
    static constexpr std::size_t access = 1;
};
// ZuRetrHead, ZuRetrMail, ZuRetrMailFile and their identifier forms: where
// the message goes (a stem or a target path), then the message. The delete
// option follows (see deletionRequested).
struct RetrievalLayout : MailboxLayout {
    static constexpr std::size_t output = 2;
    static constexpr std::size_t message = 3;
};
// ZuRetrSize and ZuUidlRetrSize.
struct SizeLayout : MailboxLayout {
    static constexpr std::size_t message = 2;
};
// ZuUidlMail and ZuListMail.
struct ListLayout : MailboxLayout {
    static constexpr std::size_t stem = 2;
};
// ZuDeleMail, ZuMoveMail, ZuFlagMail and their identifier forms: the
// message, then what the change needs (the target mailbox or the flags).
struct ChangeLayout : MailboxLayout {
    static constexpr std::size_t message = 2;
    static constexpr std::size_t detail = 3;
};
// ZuListMailboxes: no mailbox name.
struct FolderListLayout {
    static constexpr std::size_t access = 0;
    static constexpr std::size_t stem = 1;
};
// ZuStoreMail.
struct StoreLayout : MailboxLayout {
    static constexpr std::size_t mailFile = 2;
};

// Why a stem function failed when the interpreter did not store a variable.
inline constexpr std::string_view stemRefused = "the interpreter refused a stem variable";

struct MailboxArguments {
    NameString name;
    PathString access;
};

// Takes the mailbox name and the access value; false when one is too long.
[[nodiscard]] bool takeMailbox(const Arguments& arguments, MailboxArguments& into);

// Takes the stem argument; nothing when it names a stem, otherwise the
// answer that refuses it.
[[nodiscard]] std::optional<Text> takeStem(StemName& stem, std::string_view value) noexcept;

// How a function names its message.
enum class Addressing { byNumber, byUidl };

struct MessageAddress {
    Addressing addressing = Addressing::byNumber;
    std::int32_t number = 0;
    NameString uidl;
};

// Takes the message's number or identifier; false when too long.
[[nodiscard]] bool takeAddress(std::string_view value, Addressing addressing,
                               MessageAddress& into);

// Opens the mailbox as the addressing needs it: a call that names its
// message by identifier need not list the Maildir anew after every change,
// nor one by number on a network file system.
[[nodiscard]] bool openMailbox(Mailbox& mailbox, const MailboxArguments& box,
                               Addressing addressing);

// The addressed message of the open mailbox; nothing when no message (or,
// for an identifier, more than one) answers to the address.
[[nodiscard]] std::optional<MessageRef> findMessage(Mailbox& mailbox,
                                                    const MessageAddress& address);

// Why findMessage found nothing, in words.
[[nodiscard]] std::string noSuchMessage(const MessageAddress& address,
                                        const MailboxArguments& box);

}  // namespace zu
