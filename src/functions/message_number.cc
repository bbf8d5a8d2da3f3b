#include "functions/message_number.h"

#include <limits>

#include "rexx/arguments.h"

namespace zu {

namespace {

bool isBlank(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t parseMessageNumber(std::string_view text) noexcept {
    std::size_t at = 0;
    const auto byte = [&]() { return static_cast<unsigned char>(text[at]); };
    while (at < text.size() && isBlank(byte())) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    // The magnitude stops growing once it is past any 32-bit value, so it
    // never wraps however many digits follow; zeros in front add nothing.
    constexpr std::int64_t pastAnyValue = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    for (; at < text.size() && isDigit(byte()); ++at) {
        if (magnitude < pastAnyValue) {
            magnitude = magnitude * 10 + (byte() - '0');
        }
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return 0;  // names no message, as text without digits does
    }
    return static_cast<std::int32_t>(value);
}

bool takeMessageNumber(std::string_view value, std::int32_t& into) noexcept {
    if (value.size() > longestValue) {
        return false;
    }
    into = parseMessageNumber(value);
    return true;
}

}  // namespace zu
