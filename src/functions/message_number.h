// Message numbers as procedures write them.
#pragma once

#include <cstdint>
#include <string_view>

#include "package/arguments.h"

namespace zu {

// Reads a message number the way C's atoi-family reads it, made exact: blanks
// (tab, LF, VT, FF, CR, space) are skipped, one '+' or '-' is taken, digits
// are read until the first non-digit in wrapping unsigned 32-bit arithmetic,
// and the result is that value as a signed number. Text without digits is 0.
// Never fails.
[[nodiscard]] std::int32_t parseMessageNumber(const char* text) noexcept;

// Takes a message number argument through the working buffer; false when its
// value is longer than the buffer can hold.
[[nodiscard]] bool takeMessageNumber(WorkingBuffer& buffer, std::string_view value,
                                     std::int32_t& into) noexcept;

}  // namespace zu
