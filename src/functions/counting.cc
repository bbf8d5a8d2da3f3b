// ZuNumMail and ZuUidlMail: the message count, and the identifiers listed
// into a stem.
#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"
#include "package/stem.h"

namespace zu {

Answer numMail(const Arguments& arguments) {
    MailboxArguments box;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    Mailbox mailbox;
    if (!mailbox.open(box.name, box.access)) {
        return {Text::cannotOpenMailbox, mailbox.failure()};
    }
    const std::int32_t count = mailbox.count();
    if (!mailbox.close()) {
        return {Text::errorClosingMailbox, mailbox.failure()};
    }
    return Answer::formatted(Text::messageCount, count);
}

Answer uidlMail(const Arguments& arguments) {
    MailboxArguments box;
    StemName stem;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused = takeStem(stem, arguments.value(ListLayout::stem))) {
        return *refused;
    }
    Mailbox mailbox;
    if (!mailbox.open(box.name, box.access)) {
        return {Text::cannotOpenMailbox, mailbox.failure()};
    }
    const std::int32_t count = mailbox.count();
    for (std::int32_t n = 1; n <= count; ++n) {
        // Identifiers go to the pool straight from the listing, so one of
        // any length is written whole.
        if (!stem.set(n, mailbox.uidl(*mailbox.find(n)))) {
            return {Text::errorStoringStem, "the interpreter refused a stem variable"};
        }
    }
    if (!stem.setCount(count)) {
        return {Text::errorStoringStem, "the interpreter refused a stem variable"};
    }
    if (!mailbox.close()) {
        return {Text::errorClosingMailbox, mailbox.failure()};
    }
    return Answer::formatted(Text::messageCount, count);
}

}  // namespace zu
