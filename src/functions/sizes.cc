// ZuRetrSize and ZuUidlRetrSize: one message's size. Every failure after the
// argument count answers "-1".
#include <limits>

#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"

namespace zu {

namespace {

Answer messageSize(const Arguments& arguments, Addressing addressing) {
    MailboxArguments box;
    MessageAddress address;
    if (!takeMailbox(arguments, box) ||
        !takeAddress(arguments.value(SizeLayout::message), addressing, address)) {
        return {Text::sizeUnknown, "an argument is longer than 255 bytes"};
    }
    Mailbox mailbox;
    if (!openMailbox(mailbox, box, addressing)) {
        return {Text::sizeUnknown, mailbox.failure()};
    }
    const std::optional<MessageRef> message = findMessage(mailbox, address);
    if (!message) {
        return {Text::sizeUnknown, noSuchMessage(address, box)};
    }
    const std::optional<std::int64_t> size = mailbox.size(*message);
    if (!size) {
        return {Text::sizeUnknown, mailbox.failure()};
    }
    if (*size > std::numeric_limits<std::int32_t>::max()) {
        return {Text::sizeUnknown, "the message is larger than 2 GiB"};
    }
    if (!mailbox.close()) {
        return {Text::sizeUnknown, mailbox.failure()};
    }
    return Answer::formatted(Text::size, static_cast<std::int32_t>(*size));
}

}  // namespace

Answer retrSize(const Arguments& arguments) { return messageSize(arguments, Addressing::byNumber); }

Answer uidlRetrSize(const Arguments& arguments) {
    return messageSize(arguments, Addressing::byUidl);
}

}  // namespace zu
