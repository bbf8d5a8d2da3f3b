#include "functions/mailbox_call.h"
#include "functions/message_number.h"

namespace zu {

bool takeMailbox(WorkingBuffer& buffer, const Arguments& arguments, NameString& name,
                 PathString& access) {
    return takeName(buffer, arguments.value(mailboxNameArgument), name) &&
           takePath(buffer, arguments.value(accessArgument), access);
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

std::int32_t findMessageByUidl(Mailbox& mailbox, const NameString& wanted) {
    NameString scratch;
    for (mailbox.first(); mailbox.more(); mailbox.next()) {
        scratch = mailbox.uidl(mailbox.current);
        if (scratch == wanted) {
            return mailbox.current;
        }
    }
    return -1;
}

bool takeAddress(WorkingBuffer& buffer, std::string_view value, Addressing addressing,
                 MessageAddress& into) {
    return addressing == Addressing::byNumber ? takeMessageNumber(buffer, value, into.number)
                                              : takeName(buffer, value, into.uidl);
}

bool findPresentMessage(Mailbox& mailbox, Addressing addressing, const MessageAddress& address) {
    if (addressing == Addressing::byNumber) {
        return mailbox.present(address.number);
    }
    const std::int32_t found = findMessageByUidl(mailbox, address.uidl);
    return found != -1 && mailbox.present(found);
}

}  // namespace zu
