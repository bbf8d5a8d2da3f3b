// Message numbers as procedures write them.
#pragma once

#include <cstdint>
#include <string_view>

namespace zu {

// Reads a message number the way C's atoi-family reads it, made exact: blanks
// (tab, LF, VT, FF, CR, space) are skipped, one '+' or '-' is taken, and
// digits are read until the first non-digit. Text without digits is 0, and so
// is a value that does not fit a signed 32-bit integer: it names no message
// rather than wrapping round to one that exists. Never fails.
[[nodiscard]] std::int32_t parseMessageNumber(std::string_view text) noexcept;

// Takes a message number argument; false when its value is longer than an
// argument may be.
[[nodiscard]] bool takeMessageNumber(std::string_view value, std::int32_t& into) noexcept;

}  // namespace zu
