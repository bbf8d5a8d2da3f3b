// ZuStoreMail: a mail file delivered into a mailbox as a new message.
#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"

namespace zu {

namespace {
constexpr std::size_t mailFileArgument = 2;
}

Answer storeMail(const Arguments& arguments) {
    Mailbox mailbox;
    PathString access;
    NameString name;
    PathString mailFile;
    WorkingBuffer buffer;
    if (!takeMailbox(buffer, arguments, name, access) ||
        !takePath(buffer, arguments.value(mailFileArgument), mailFile)) {
        return Text::argumentTooLong;
    }
    // Delivery needs no listing of the messages already there.
    if (!mailbox.openForDelivery(name, access)) {
        return Text::cannotOpenMailbox;
    }
    MailboxCloser closer(mailbox);
    if (!mailbox.store(mailFile)) {
        return Text::cannotStoreMail;
    }
    if (!closer.close()) {
        return Text::errorClosingMailbox;
    }
    return Text::mailStored;
}

}  // namespace zu
