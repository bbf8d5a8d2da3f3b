// The rule that reads a message number from argument text.
#include "functions/message_number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace {

struct NumberCase {
    const char* label;
    std::string text;
    std::int32_t expected;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.label; }

class ParseMessageNumber : public testing::TestWithParam<NumberCase> {};

TEST_P(ParseMessageNumber, ReadsTheNumberExactly) {
    EXPECT_EQ(zu::parseMessageNumber(GetParam().text.c_str()), GetParam().expected);
}

constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Rule, ParseMessageNumber,
    testing::Values(
        NumberCase{"plain", "7", 7},
        NumberCase{"plus", "+12", 12},
        NumberCase{"minus", "-3", -3},
        NumberCase{"minusZero", "-0", 0},
        NumberCase{"leadingZeros", "0042", 42},
        // White space is exactly tab, LF, VT, FF, CR and blank.
        NumberCase{"tab", "\t5", 5},
        NumberCase{"lineFeed", "\n5", 5},
        NumberCase{"verticalTab", "\v5", 5},
        NumberCase{"formFeed", "\f5", 5},
        NumberCase{"carriageReturn", "\r5", 5},
        NumberCase{"blank", " 5", 5},
        NumberCase{"allSixThenSign", "\t\n\v\f\r -8", -8},
        NumberCase{"blanksThenLetters", "  12abc", 12},
        NumberCase{"byte8IsNotBlank", "\b5", 0},
        NumberCase{"byte14IsNotBlank", "\x0e" "5", 0},
        NumberCase{"byte28IsNotBlank", "\x1c" "5", 0},
        NumberCase{"nonBreakingSpace", "\xa0" "5", 0},
        NumberCase{"byte133", "\x85" "5", 0},
        NumberCase{"byte255", "\xff" "5", 0},
        NumberCase{"blankAfterSign", "- 5", 0},
        // One sign; a second one ends the number.
        NumberCase{"plusMinus", "+-3", 0},
        NumberCase{"minusMinus", "--3", 0},
        NumberCase{"plusPlus", "++3", 0},
        NumberCase{"signAlone", "-", 0},
        // A value that does not fit a signed 32-bit integer names no
        // message, whatever its sign: the digits never wrap.
        NumberCase{"int32Max", "2147483647", 2147483647},
        NumberCase{"int32MaxPlus1", "2147483648", 0},
        NumberCase{"int32Min", "-2147483648", int32Min},
        NumberCase{"int32MinMinus1", "-2147483649", 0},
        NumberCase{"twoTo32Plus1", "4294967297", 0},
        NumberCase{"twoTo32Plus2", "4294967298", 0},
        NumberCase{"twoTo32", "4294967296", 0},
        NumberCase{"uint32Max", "4294967295", 0},
        NumberCase{"minusUint32Max", "-4294967295", 0},
        NumberCase{"plusTwoTo32Plus1", "+4294967297", 0},
        NumberCase{"twentyDigits", "12345678901234567890", 0},
        NumberCase{"tooLargeThenText", "99999999999abc", 0},
        NumberCase{"hundredDigits", std::string(100, '9'), 0},
        // Only the value counts: zeros in front never make a number too large.
        NumberCase{"manyLeadingZeros", std::string(60, '0') + "2", 2},
        NumberCase{"int32MaxAfterZeros", "000000000002147483647", 2147483647},
        NumberCase{"int32MinAfterZeros", "-000000000002147483648", int32Min},
        NumberCase{"int32MaxPlus1AfterZeros", "00000000002147483648", 0},
        // Stop at the first non-digit.
        NumberCase{"fraction", "2.0", 2},
        NumberCase{"exponent", "1E2", 1},
        NumberCase{"digitsThenBlank", "3 4", 3},
        NumberCase{"hex", "0x10", 0},
        NumberCase{"empty", "", 0},
        NumberCase{"letters", "abc", 0},
        NumberCase{"blanksOnly", "   ", 0}),
    [](const testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.label); });

}  // namespace
