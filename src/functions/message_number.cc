#include "functions/message_number.h"

#include "package/arguments.h"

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
    std::uint32_t value = 0;
    for (; at < text.size() && isDigit(byte()); ++at) {
        value = value * 10U + static_cast<std::uint32_t>(byte() - '0');
    }
    if (negative) {
        value = 0U - value;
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
