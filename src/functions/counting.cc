// ZuNumMail and ZuUidlMail: the message count, and the identifiers listed
// into a stem.
#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"
#include "package/stem.h"

namespace zu {

namespace {
constexpr std::size_t stemArgument = 2;
}

Answer numMail(const Arguments& arguments) {
    Mailbox mailbox;
    PathString access;
    NameString name;
    WorkingBuffer buffer;
    if (!takeMailbox(buffer, arguments, name, access)) {
        return Text::argumentTooLong;
    }
    if (!mailbox.open(name, access)) {
        return Text::cannotOpenMailbox;
    }
    MailboxCloser closer(mailbox);
    const std::int32_t count = mailbox.count;
    if (!closer.close()) {
        return Text::errorClosingMailbox;
    }
    return Answer::formatted(Text::messageCount, count);
}

Answer uidlMail(const Arguments& arguments) {
    Mailbox mailbox;
    PathString access;
    NameString name;
    NameString scratch;
    WorkingBuffer buffer;
    StemName stem;
    if (!takeMailbox(buffer, arguments, name, access)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused = takeStem(stem, arguments.value(stemArgument))) {
        return *refused;
    }
    if (!mailbox.open(name, access)) {
        return Text::cannotOpenMailbox;
    }
    MailboxCloser closer(mailbox);
    const std::int32_t total = mailbox.count;
    std::int32_t written = 0;
    for (mailbox.first(); mailbox.more(); mailbox.next()) {
        // Identifiers go to the pool straight from the string, so one of any
        // length is written whole.
        scratch = mailbox.uidl(mailbox.current);
        if (!stem.set(++written, scratch.view())) {
            return Text::errorStoringStem;
        }
    }
    if (!stem.setCount(written)) {
        return Text::errorStoringStem;
    }
    if (!closer.close()) {
        return Text::errorClosingMailbox;
    }
    return Answer::formatted(Text::messageCount, total);
}

}  // namespace zu
