// Every text the package answers with, in one table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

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
};

[[nodiscard]] std::string_view textOf(Text text) noexcept;

// One call's answer: a fixed text, or a formatted one held in place.
class Answer {
public:
    Answer(Text text) noexcept;  // NOLINT(google-explicit-constructor): answers read as texts
    // Formats an entry that holds %d, with `value` as signed decimal.
    [[nodiscard]] static Answer formatted(Text format, std::int32_t value) noexcept;

    [[nodiscard]] std::string_view text() const noexcept { return {held_.data(), length_}; }

private:
    Answer() noexcept = default;

    // The longest fixed text is 37 characters, a formatted one at most 25.
    std::array<char, 40> held_{};
    std::size_t length_ = 0;
};

}  // namespace zu
