#include "functions/message_number.h"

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
    std::uint32_t value = 0;
    while (isDigit(*p)) {
        value = value * 10U + static_cast<std::uint32_t>(*p - '0');
        ++p;
    }
    if (negative) {
        value = 0U - value;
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
