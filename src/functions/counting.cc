// ZuNumMail, ZuUidlMail and ZuListMail: the message count, and the
// identifiers, or what a listing tells of each message, written into a stem.
#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"
#include "rexx/stem.h"

namespace zu {

Answer numMail(const Arguments& arguments) {
    MailboxArguments box;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    Mailbox mailbox;
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return {Text::cannotOpenMailbox, opened.failure()};
    }
    const std::int32_t count = mailbox.count();
    if (Done closed = mailbox.close(); !closed) {
        return {Text::errorClosingMailbox, closed.failure()};
    }
    return Answer::formatted(Text::messageCount, count);
}

namespace {

// Takes the mailbox and the stem, opens the mailbox and writes one tail per
// message in numbering order, as `describe(mailbox, message, line)` gives
// it: a text to store, or nothing for a message to leave out.
template <typename Describe>
Answer listMessages(const Arguments& arguments, Describe&& describe) {
    MailboxArguments box;
    StemName stem;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused = takeStem(stem, arguments.value(ListLayout::stem))) {
        return *refused;
    }
    Mailbox mailbox;
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return {Text::cannotOpenMailbox, opened.failure()};
    }
    std::string line;
    return listRows(mailbox, stem, [&](MessageRef message, std::int32_t row) {
        const std::optional<std::string_view> value = describe(mailbox, message, line);
        if (!value) {
            return Row::leftOut;
        }
        return stem.set(row, *value) ? Row::listed : Row::stemRefused;
    });
}

// Letters and digits stand as they are; any other byte of a flag part (a
// blank, a '-', a '%', an 8-bit byte, left there by another program) is
// written as '%' and two hex digits, so that the flags are always one word
// and "-" always means none.
void appendFlagsWord(std::string_view flags, std::string& line) {
    if (flags.empty()) {
        line += '-';
        return;
    }
    constexpr std::string_view hex = "0123456789ABCDEF";
    for (const char c : flags) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (plain) {
            line += c;
        } else {
            line += '%';
            line += hex[byte >> 4];
            line += hex[byte & 0x0F];
        }
    }
}

// "size flags modified identifier", so that `parse var line size flags time
// uid` reads every identifier whole.
void describe(const MessageFacts& facts, std::string_view uidl, std::string& line) {
    std::array<char, 24> number{};
    line.clear();
    line.append(number.data(), std::to_chars(number.begin(), number.end(), facts.size).ptr);
    line += ' ';
    appendFlagsWord(facts.flags, line);
    line += ' ';
    line.append(number.data(), std::to_chars(number.begin(), number.end(), facts.modified).ptr);
    line += ' ';
    line += uidl;
}

}  // namespace

Answer uidlMail(const Arguments& arguments) {
    // Identifiers go to the pool straight from the listing, so one of any
    // length is written whole.
    return listMessages(arguments, [](Mailbox& mailbox, MessageRef message, std::string&) {
        return std::optional(mailbox.uidl(message));
    });
}

Answer listMail(const Arguments& arguments) {
    return listMessages(arguments, [](Mailbox& mailbox, MessageRef message, std::string& line) {
        // A message deleted by another program since the open is left out.
        const Result<MessageFacts> facts = mailbox.facts(message);
        if (!facts) {
            return std::optional<std::string_view>();
        }
        describe(facts.value(), mailbox.uidl(message), line);
        return std::optional<std::string_view>(line);
    });
}

}  // namespace zu
