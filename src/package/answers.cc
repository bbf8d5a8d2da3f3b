/*
 * Turns a Text entry into the characters a call answers with. textOf maps each entry to a string
 * literal, and an Answer copies that literal, or the literal with its number filled in, into its
 * own 40-character array, so no memory is allocated. Both routes cap the length at 39, which
 * leaves the last character for a NUL.
 */
#include "package/answers.h"

#include <algorithm>
#include <cstdio>

namespace zu {

std::string_view textOf(Text text) noexcept {
    // No default: the compiler names any entry left without a text.
    switch (text) {
    case Text::wrongArgumentCount:
        return "1 Error: Wrong Number of Arguments.";
    case Text::cannotOpenMailbox:
        return "2 Error: Cannot open mailbox.";
    case Text::cannotStoreMail:
        return "3 Error: Cannot store mail.";
    case Text::errorClosingMailbox:
        return "4 Error: Error closing mailbox.";
    case Text::messageNotPresent:
        return "5 Error: Message not present.";
    case Text::messageNotDeleted:
        return "6 Error: Message not deleted.";
    case Text::stemNotPresent:
        return "7 Error: Stem variable not present.";
    case Text::errorStoringStem:
        return "8 Error: Error storing stem variable.";
    case Text::cannotCopyMail:
        return "9 Error: Cannot copy mail.";
    case Text::argumentTooLong:
        return "10 Error: Argument too long.";
    case Text::functionsLoaded:
        return "OK. Functions loaded.";
    case Text::functionsDropped:
        return "OK. Functions dropped.";
    case Text::messageCount:
        return "OK. %d messages.";
    case Text::mailStored:
        return "OK. Mail stored.";
    case Text::mailRetrieved:
        return "OK. Mail retrieved.";
    case Text::headersRetrieved:
        return "OK. Headers retrieved.";
    case Text::sizeUnknown:
        return "-1";
    case Text::size:
        return "%d";
    }
    // Reached only by a value outside the enumeration, since each entry returns above.
    return {};
}

Answer::Answer(Text text) noexcept {
    const std::string_view fixed = textOf(text);
    length_ = std::min(fixed.size(), held_.size() - 1);
    std::copy_n(fixed.data(), length_, held_.data());
}

Answer Answer::formatted(Text format, std::int32_t value) noexcept {
    Answer answer;
    // The table's formats are literals holding one %d and nothing else to expand.
    const int written = std::snprintf(answer.held_.data(), answer.held_.size(),
                                      textOf(format).data(), static_cast<int>(value));
    // snprintf returns the length it wanted, not the length it stored, and a negative number on
    // error; the cap covers the first and the zero the second. With messageCount and 12 the array
    // holds "OK. 12 messages." and length_ is 16.
    answer.length_ =
        written > 0 ? std::min(static_cast<std::size_t>(written), answer.held_.size() - 1) : 0;
    return answer;
}

}  // namespace zu
