// ZuStoreMail: a mail file delivered into a mailbox as a new message.
#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"

namespace zu {

Answer storeMail(const Arguments& arguments) {
    MailboxArguments box;
    PathString mailFile;
    if (!takeMailbox(arguments, box) ||
        !takePath(arguments.value(StoreLayout::mailFile), mailFile)) {
        return Text::argumentTooLong;
    }
    // Delivery needs no listing of the messages already there.
    Mailbox mailbox;
    if (!mailbox.openForDelivery(box.name, box.access)) {
        return {Text::cannotOpenMailbox, mailbox.failure()};
    }
    if (!mailbox.store(mailFile)) {
        return {Text::cannotStoreMail, mailbox.failure()};
    }
    if (!mailbox.close()) {
        return {Text::errorClosingMailbox, mailbox.failure()};
    }
    return Text::mailStored;
}

}  // namespace zu
