// parseMessageNumber against a byte-by-byte reading of its rule, and
// takeMessageNumber's length limit. The input is the argument's bytes; the
// text the parser sees ends at the first NUL, as an argument value does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "functions/message_number.h"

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
    std::uint32_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        value = value * 10U + static_cast<std::uint32_t>(text[at] - '0');
    }
    // Two's complement both ways: negation and the signed view wrap.
    const std::uint32_t bits = negative ? ~value + 1U : value;
    return bits < 0x80000000U ? static_cast<std::int32_t>(bits)
                              : -static_cast<std::int32_t>(~bits) - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view value(bytes.c_str());  // up to the first NUL

    ZU_FUZZ_CHECK(zu::parseMessageNumber(bytes.c_str()) == referenceNumber(value));

    zu::WorkingBuffer buffer;
    std::int32_t taken = -12345;
    const bool fits = zu::takeMessageNumber(buffer, value, taken);
    ZU_FUZZ_CHECK(fits == (value.size() <= zu::WorkingBuffer::longestValue));
    if (fits) {
        ZU_FUZZ_CHECK(taken == referenceNumber(value));
    } else {
        ZU_FUZZ_CHECK(taken == -12345);  // nothing is cut and nothing is read
    }
    return 0;
}
