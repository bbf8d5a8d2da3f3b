/*
 * Builds the answer of a call and remembers what kind it is. textOf supplies the fixed text or
 * format, which the constructors copy into the answer's own 40-character array; formatted then
 * rewrites that array with the number in place. The kind is kept beside the text, so isFailure can
 * judge the answer without parsing it. One string, why_, holds either the cause of a failure or
 * the whole text of a verbatim answer, and verbatim_ tells text() and why() which of the two it
 * is.
 */
#include "rexx/answers.h"

#include <algorithm>
#include <charconv>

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
    case Text::cannotMoveMail:
        return "11 Error: Cannot move mail.";
    case Text::invalidFlags:
        return "12 Error: Invalid flags.";
    case Text::cannotCreateMailbox:
        return "13 Error: Cannot create mailbox.";
    case Text::mailDeleted:
        return "OK. Mail deleted.";
    case Text::mailMoved:
        return "OK. Mail moved.";
    case Text::flagsSet:
        return "OK. Flags set.";
    case Text::mailboxCount:
        return "OK. %d mailboxes.";
    case Text::mailboxCreated:
        return "OK. Mailbox created.";
    case Text::mailboxExists:
        return "OK. Mailbox exists.";
    case Text::messagesDeleted:
        return "OK. %d messages deleted.";
    case Text::fieldsRetrieved:
        return "OK. Fields retrieved.";
    case Text::invalidFieldName:
        return "14 Error: Invalid field name.";
    // These two have no fixed text: Answer::verbatim supplies it for each call.
    case Text::version:
    case Text::lastFailure:
        return "";
    }
    return {};
}

// Lists the successes as well as the failures and has no default, so the compiler can point out a
// new entry that has not been sorted into either group.
bool isFailure(Text text) noexcept {
    switch (text) {
    case Text::wrongArgumentCount:
    case Text::cannotOpenMailbox:
    case Text::cannotStoreMail:
    case Text::errorClosingMailbox:
    case Text::messageNotPresent:
    case Text::messageNotDeleted:
    case Text::stemNotPresent:
    case Text::errorStoringStem:
    case Text::cannotCopyMail:
    case Text::argumentTooLong:
    // Counts as a failure although its text, "-1", carries no error number.
    case Text::sizeUnknown:
    case Text::cannotMoveMail:
    case Text::invalidFlags:
    case Text::cannotCreateMailbox:
    case Text::invalidFieldName:
        return true;
    case Text::functionsLoaded:
    case Text::functionsDropped:
    case Text::messageCount:
    case Text::mailStored:
    case Text::mailRetrieved:
    case Text::headersRetrieved:
    case Text::size:
    case Text::mailDeleted:
    case Text::mailMoved:
    case Text::flagsSet:
    case Text::mailboxCount:
    case Text::mailboxCreated:
    case Text::mailboxExists:
    case Text::messagesDeleted:
    case Text::fieldsRetrieved:
    case Text::version:
    // Telling why an earlier call failed is itself a success.
    case Text::lastFailure:
        return false;
    }
    // A value outside the enumeration is taken as a failure.
    return true;
}

Answer::Answer(Text text) noexcept : kind_(text) {
    const std::string_view fixed = textOf(text);
    // The longest fixed text has 37 characters, so the cap of 39 cuts nothing today; it guards the
    // array if a longer text is added.
    length_ = std::min(fixed.size(), held_.size() - 1);
    std::copy_n(fixed.data(), length_, held_.data());
}

// Copies the characters into why_, so the caller's string need not outlive the answer. That copy
// may allocate and throw, which is why this constructor is not noexcept.
Answer::Answer(Text text, std::string_view why) : Answer(text) { why_ = why; }

Answer::Answer(Text text, const fileio::Failure& why) : Answer(text) { why_ = why.text(); }

// The text goes into why_ and not into the array, so the 39-character cap does not apply. With
// verbatim_ set, text() returns why_ and why() returns nothing, so the text is not mistaken for a
// cause.
Answer Answer::verbatim(Text kind, std::string text) {
    Answer answer(kind);
    answer.verbatim_ = true;
    answer.why_ = std::move(text);
    return answer;
}

Answer Answer::formatted(Text format, std::int32_t value) noexcept {
    // The constructor has already copied the raw format into held_; the steps below overwrite it
    // from the start.
    Answer answer(format);
    // The table's formats are literals holding one %d and nothing else to
    // expand; the number is put in by hand, since this runs once per call.
    const std::string_view text = textOf(format);
    // For messagesDeleted and 12 the mark is at 4, so "OK. " comes before it and " messages
    // deleted." after it, giving 24 characters. Without a %d the mark is npos, the whole text
    // counts as before, and the number is left out.
    const std::size_t mark = text.find("%d");
    const std::string_view before = text.substr(0, mark);
    const std::string_view after = mark == std::string_view::npos ? "" : text.substr(mark + 2);
    char* const begin = answer.held_.data();
    char* const end = begin + answer.held_.size() - 1;
    char* out = std::copy(before.begin(), before.end(), begin);
    if (mark != std::string_view::npos) {
        // to_chars writes no NUL and returns the position after the last digit, where the rest of
        // the text continues. At most 4 characters precede the number, so even the 11 characters
        // of -2147483648 fit.
        out = std::to_chars(out, end, value).ptr;
        out = std::copy_n(after.data(), std::min<std::size_t>(after.size(), end - out), out);
    }
    // Must replace the length the constructor set for the format. With messageCount and 5 the text
    // has 15 characters against the format's 16, so the format's last character stays in the array
    // and only length_ keeps it out of the answer.
    answer.length_ = static_cast<std::size_t>(out - begin);
    return answer;
}

}  // namespace zu
