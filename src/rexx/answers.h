// Every text the package answers with, in one table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "fileio/failure.h"

namespace zu {

enum class Text {
    wrongArgumentCount,
    cannotOpenMailbox,
    cannotStoreMail,
    errorClosingMailbox,
    messageNotPresent,
    messageNotDeleted,
    stemNotPresent,
    errorStoringStem,
    cannotCopyMail,
    argumentTooLong,
    functionsLoaded,
    functionsDropped,
    messageCount,  // format: the count in place of %d
    mailStored,
    mailRetrieved,
    headersRetrieved,
    sizeUnknown,
    size,  // format: the size in place of %d
    cannotMoveMail,
    invalidFlags,
    cannotCreateMailbox,
    mailDeleted,
    mailMoved,
    flagsSet,
    mailboxCount,  // format: the count in place of %d
    mailboxCreated,
    mailboxExists,
    messagesDeleted,  // format: the count in place of %d
    // ZuRetrFields, ZuUidlRetrFields and ZuListFields.
    fieldsRetrieved,
    invalidFieldName,
    version,      // answered verbatim: the package's name and version
    lastFailure,  // answered verbatim: what made the last call fail
};

[[nodiscard]] std::string_view textOf(Text text) noexcept;

// True for the texts that report a failure.
[[nodiscard]] bool isFailure(Text text) noexcept;

// One call's answer: a fixed text, or a formatted one held in place, and for
// a failure what caused it, in words.
class Answer {
public:
    Answer(Text text) noexcept;  // NOLINT(google-explicit-constructor): answers read as texts
    // A failure with what caused it.
    Answer(Text text, std::string_view why);
    Answer(Text text, const fileio::Failure& why);
    // Formats an entry that holds %d, with `value` as signed decimal.
    [[nodiscard]] static Answer formatted(Text format, std::int32_t value) noexcept;
    // An entry whose text is made at run time, of any length.
    [[nodiscard]] static Answer verbatim(Text kind, std::string text);

    [[nodiscard]] std::string_view text() const noexcept {
        return verbatim_ ? std::string_view(why_) : std::string_view(held_.data(), length_);
    }
    [[nodiscard]] bool failed() const noexcept { return isFailure(kind_); }
    // What caused a failure; may be empty.
    [[nodiscard]] std::string_view why() const noexcept {
        return verbatim_ ? std::string_view() : std::string_view(why_);
    }

private:
    Text kind_;
    bool verbatim_ = false;
    // The longest fixed text is 37 characters, a formatted one at most 32.
    std::array<char, 40> held_{};
    std::size_t length_ = 0;
    // What caused a failure, or the text of a verbatim entry.
    std::string why_;
};

}  // namespace zu
