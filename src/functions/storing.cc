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
    MailboxForDelivery mailbox;
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return {Text::cannotOpenMailbox, opened.failure()};
    }
    if (Done stored = mailbox.store(mailFile); !stored) {
        return {Text::cannotStoreMail, stored.failure()};
    }
    if (Done closed = mailbox.close(); !closed) {
        return {Text::errorClosingMailbox, closed.failure()};
    }
    return Text::mailStored;
}

}  // namespace zu
