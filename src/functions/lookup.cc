/*
 * Turns call arguments into typed values and words the answer for a message not found;
 * openAddressed asks for that wording only after the mailbox opened and findIn gave nothing.
 */
#include "functions/mailbox_call.h"
#include "functions/message_number.h"

namespace zu {

namespace {

std::string inTheMailbox(const MailboxArguments& box) {
    std::string text = " in the mailbox '";
    text += box.name.view();
    text += "' of ";
    text += box.access.view();
    return text;
}

}  // namespace

bool takeMailbox(const Arguments& arguments, MailboxArguments& into) {
    // A refused name ends this before the access value is taken, so `into` is complete only on
    // true.
    return takeName(arguments.value(MailboxLayout::mailbox), into.name) &&
           takePath(arguments.value(MailboxLayout::access), into.access);
}

std::optional<Text> takeStem(StemName& stem, std::string_view value) noexcept {
    switch (stem.prepare(value)) {
    case StemName::Prepared::noPeriod:
        return Text::stemNotPresent;
    case StemName::Prepared::tooLong:
        return Text::argumentTooLong;
    case StemName::Prepared::ready:
        break;
    }
    return std::nullopt;
}

bool ByNumber::take(std::string_view value) { return takeMessageNumber(value, number); }

// Number 7 in INBOX gives "no message 7 in the mailbox 'INBOX' of " and the access value.
std::string ByNumber::missing(const MailboxArguments& box) const {
    return "no message " + std::to_string(number) + inTheMailbox(box);
}

std::string ByIdentifier::missing(const MailboxArguments& box) const {
    return "no single message with the identifier '" + std::string(uidl.view()) + "'" +
           inTheMailbox(box);
}

}  // namespace zu
