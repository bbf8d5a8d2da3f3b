// ZuExpungeMail: the messages whose identifiers a stem lists, deleted in one
// open of the mailbox, each directory the deletions changed flushed once.
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "external/mailbox.h"
#include "external/strings.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"
#include "rexx/stem.h"

namespace zu {

namespace {

// Tail 0 as a count: digits, with blanks around them allowed; nothing for
// anything else, or for a count past what a stem's tails can number.
std::optional<std::int32_t> countIn(std::string_view text) noexcept {
    text = stripBlanks(text);
    std::int32_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || text.front() == '-' || error != std::errc() ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    return count;
}

std::string quoted(std::string_view text) {
    std::string quoted = "'";
    quoted.append(text);
    quoted += '\'';
    return quoted;
}

// The identifiers the stem lists, in its order (a repeat too); or the answer
// that refuses the list. Every tail is read before anything is deleted, so
// that a list that cannot be read whole deletes nothing.
struct Listed {
    std::vector<std::string> identifiers;
    std::optional<Answer> refused;
};

Listed readIdentifiers(StemName& stem) {
    Listed listed;
    // One byte more than an identifier may have tells a longer value.
    std::array<char, longestValue + 1> value{};
    std::size_t length = 0;
    const auto refuse = [&](std::string why) { listed.refused = Answer(Text::stemNotPresent, why); };
    switch (stem.fetch(0, value, length)) {
    case StemName::Fetched::value:
        break;
    case StemName::Fetched::tooLong:
        refuse(std::string(stem.nameFor(0)) + " is not a count of identifiers");
        return listed;
    case StemName::Fetched::missing:
        refuse(std::string(stem.nameFor(0)) + " is not set");
        return listed;
    case StemName::Fetched::failed:
        refuse("the interpreter refused to read " + std::string(stem.nameFor(0)));
        return listed;
    }
    const std::optional<std::int32_t> count = countIn({value.data(), length});
    if (!count) {
        refuse(std::string(stem.nameFor(0)) + " is not a count of identifiers: " +
               quoted({value.data(), length}));
        return listed;
    }
    for (std::int32_t tail = 1; tail <= *count; ++tail) {
        switch (stem.fetch(tail, value, length)) {
        case StemName::Fetched::value:
            // An empty one (a stem's default value, say) names no message.
            if (length > 0) {
                listed.identifiers.emplace_back(value.data(), length);
            }
            break;
        case StemName::Fetched::tooLong:
            // No file name, and so no identifier, is longer than 255
            // bytes: it names no message, like any other one not there.
            break;
        case StemName::Fetched::missing: {
            // One name at a time: each call of nameFor reuses the buffer.
            std::string why(stem.nameFor(tail));
            why += " is not set, and ";
            why += stem.nameFor(0);
            why += " counts " + std::to_string(*count) + " identifiers";
            refuse(std::move(why));
            return listed;
        }
        case StemName::Fetched::failed:
            refuse("the interpreter refused to read " + std::string(stem.nameFor(tail)));
            return listed;
        }
    }
    return listed;
}

std::string deletedSoFar(std::int32_t removed) {
    return std::to_string(removed) + (removed == 1 ? " message" : " messages") + " deleted";
}

}  // namespace

Answer expungeMail(const Arguments& arguments) {
    MailboxArguments box;
    StemName stem;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused = takeStem(stem, arguments.value(ExpungeLayout::stem))) {
        return *refused;
    }
    Listed listed = readIdentifiers(stem);
    if (listed.refused) {
        return std::move(*listed.refused);
    }
    MailboxByIdentifier mailbox;
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return {Text::cannotOpenMailbox, opened.failure()};
    }
    std::vector<MessageRef> messages;
    messages.reserve(listed.identifiers.size());
    // The same identifier twice finds the same message, which removeAll
    // deletes and counts once.
    for (const std::string& identifier : listed.identifiers) {
        // Not there (deleted by another program, say): nothing to delete.
        if (const std::optional<MessageRef> found = mailbox.find(NameString(identifier))) {
            messages.push_back(*found);
        }
    }
    // Not needed any more: what the removals make ready takes its place.
    listed.identifiers = {};
    Removal removal = mailbox.removeAll(messages);
    Done closed = mailbox.close();
    if (removal.firstKept) {
        std::string why = deletedSoFar(removal.removed) + ", " + std::to_string(removal.kept) +
                          " not: " + removal.firstKept->text();
        if (removal.flush) {
            why += "; " + removal.flush->text();
        }
        return {Text::messageNotDeleted, why};
    }
    if (removal.flush) {
        return {Text::errorClosingMailbox,
                deletedSoFar(removal.removed) + ", but " + removal.flush->text()};
    }
    if (!closed) {
        return {Text::errorClosingMailbox,
                deletedSoFar(removal.removed) + ", but " + closed.failure().text()};
    }
    return Answer::formatted(Text::messagesDeleted, removal.removed);
}

}  // namespace zu
