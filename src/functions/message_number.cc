#include "functions/message_number.h"

#include <limits>

namespace zu {

namespace {

bool isBlank(unsigned char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool isDigit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

}  // namespace

std::int32_t parseMessageNumber(const char* text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (isBlank(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    // The magnitude stops growing once it is past any 32-bit value, so it
    // never wraps however many digits follow; zeros in front add nothing.
    constexpr std::int64_t pastAnyValue = std::int64_t{1} << 32;
    std::int64_t magnitude = 0;
    while (isDigit(*p)) {
        if (magnitude < pastAnyValue) {
            magnitude = magnitude * 10 + (*p - '0');
        }
        ++p;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        return 0;  // names no message, as text without digits does
    }
    return static_cast<std::int32_t>(value);
}

bool takeMessageNumber(WorkingBuffer& buffer, std::string_view value, std::int32_t& into) noexcept {
    if (!buffer.hold(value)) {
        return false;
    }
    into = parseMessageNumber(buffer.text());
    return true;
}

}  // namespace zu
