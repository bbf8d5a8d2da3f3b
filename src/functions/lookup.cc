#include "functions/mailbox_call.h"
#include "functions/message_number.h"

namespace zu {

bool takeMailbox(const Arguments& arguments, MailboxArguments& into) {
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

bool takeAddress(std::string_view value, Addressing addressing, MessageAddress& into) {
    into.addressing = addressing;
    return addressing == Addressing::byNumber ? takeMessageNumber(value, into.number)
                                              : takeName(value, into.uidl);
}

bool openMailbox(Mailbox& mailbox, const MailboxArguments& box, Addressing addressing) {
    return addressing == Addressing::byUidl ? mailbox.openForIdentifiers(box.name, box.access)
                                            : mailbox.openForNumbers(box.name, box.access);
}

std::optional<MessageRef> findMessage(Mailbox& mailbox, const MessageAddress& address) {
    return address.addressing == Addressing::byNumber ? mailbox.find(address.number)
                                                      : mailbox.find(address.uidl);
}

std::string noSuchMessage(const MessageAddress& address, const MailboxArguments& box) {
    std::string text = address.addressing == Addressing::byNumber
                           ? "no message " + std::to_string(address.number)
                           : "no single message with the identifier '" +
                                 std::string(address.uidl.view()) + "'";
    text += " in the mailbox '";
    text += box.name.view();
    text += "' of ";
    text += box.access.view();
    return text;
}

}  // namespace zu
