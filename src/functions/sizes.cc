// ZuRetrSize and ZuUidlRetrSize: one message's size. Every failure after the
// argument count answers "-1".
#include <limits>

#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"

namespace zu {

namespace {

// The address type supplies the mailbox type to open, how the argument is taken, how the message
// is found and the text for a missing one, so both functions share this one sequence of steps.
template <typename Address>
Answer messageSize(const Arguments& arguments) {
    MailboxArguments box;
    Address address;
    // The mailbox arguments are taken first, and the address is not looked at when they are
    // refused; either refusal gives the same answer.
    if (!takeMailbox(arguments, box) || !address.take(arguments.value(SizeLayout::message))) {
        return {Text::sizeUnknown, "an argument is longer than 255 bytes"};
    }
    typename Address::Box mailbox;
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return {Text::sizeUnknown, opened.failure()};
    }
    const std::optional<MessageRef> message = address.findIn(mailbox);
    if (!message) {
        return {Text::sizeUnknown, address.missing(box)};
    }
    const Result<std::int64_t> size = mailbox.size(*message);
    if (!size) {
        return {Text::sizeUnknown, size.failure()};
    }
    // Checked before the cast below, so the narrowing cannot change the value: 2147483647 is still
    // answered, 2147483648 is refused.
    if (size.value() > std::numeric_limits<std::int32_t>::max()) {
        return {Text::sizeUnknown, "the message is larger than 2 GiB"};
    }
    // The size is reported only after a successful close; otherwise the value already found is
    // dropped.
    if (Done closed = mailbox.close(); !closed) {
        return {Text::sizeUnknown, closed.failure()};
    }
    return Answer::formatted(Text::size, static_cast<std::int32_t>(size.value()));
}

}  // namespace

Answer retrSize(const Arguments& arguments) { return messageSize<ByNumber>(arguments); }

Answer uidlRetrSize(const Arguments& arguments) { return messageSize<ByIdentifier>(arguments); }

}  // namespace zu
