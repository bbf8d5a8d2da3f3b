// ZuRetrSize and ZuUidlRetrSize: one message's size. Every failure after the
// argument count answers "-1".
#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"

namespace zu {

namespace {

constexpr std::size_t messageArgument = 2;

Answer messageSize(const Arguments& arguments, Addressing addressing) {
    Mailbox mailbox;
    PathString access;
    NameString name;
    MessageAddress address;
    WorkingBuffer buffer;
    if (!takeMailbox(buffer, arguments, name, access) ||
        !takeAddress(buffer, arguments.value(messageArgument), addressing, address)) {
        return Text::sizeUnknown;
    }
    if (!mailbox.open(name, access)) {
        return Text::sizeUnknown;
    }
    MailboxCloser closer(mailbox);
    std::int32_t number = address.number;
    if (addressing == Addressing::byUidl) {
        number = findMessageByUidl(mailbox, address.uidl);
        if (number == -1) {
            return Text::sizeUnknown;
        }
    }
    const Answer size = Answer::formatted(Text::size, mailbox.size(number));
    if (!closer.close()) {
        return Text::sizeUnknown;
    }
    return size;
}

}  // namespace

Answer retrSize(const Arguments& arguments) { return messageSize(arguments, Addressing::byNumber); }

Answer uidlRetrSize(const Arguments& arguments) {
    return messageSize(arguments, Addressing::byUidl);
}

}  // namespace zu
