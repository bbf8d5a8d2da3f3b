// parseMessageNumber against a byte-by-byte reading of its rule, and
// takeMessageNumber's length limit. The input is the argument's bytes; the
// text the parser sees ends at the first NUL, as an argument value does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "functions/message_number.h"
#include "rexx/arguments.h"

namespace {

// Only these six count as blanks; the C locale's isspace would agree today,
// but the rule must not depend on a locale.
bool isBlank(unsigned char c) {
    switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
        return true;
    default:
        return false;
    }
}

// The digits as a decimal text without the zeros in front, so that its
// length tells its size: a value that fits 32 bits has at most ten digits.
std::int32_t referenceNumber(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size() && isBlank(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }
    std::string digits;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        if (!digits.empty() || text[at] != '0') {
            digits.push_back(text[at]);
        }
    }
    if (digits.size() > 10) {
        return 0;
    }
    const long long magnitude = digits.empty() ? 0 : std::stoll(digits);
    const long long value = negative ? -magnitude : magnitude;
    // Too large either way names no message, as a word does.
    return value < INT32_MIN || value > INT32_MAX ? 0 : static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view value(bytes.c_str());  // up to the first NUL

    ZU_FUZZ_CHECK(zu::parseMessageNumber(value) == referenceNumber(value));

    std::int32_t taken = -12345;
    const bool fits = zu::takeMessageNumber(value, taken);
    ZU_FUZZ_CHECK(fits == (value.size() <= zu::longestValue));
    if (fits) {
        ZU_FUZZ_CHECK(taken == referenceNumber(value));
    } else {
        ZU_FUZZ_CHECK(taken == -12345);  // nothing is cut and nothing is read
    }
    return 0;
}
