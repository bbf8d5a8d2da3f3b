// How arguments are read: a value ends at its first NUL or its length, an
// argument without text is empty, and the delete option is one exact word.
#include "rexx/arguments.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "argument_array.h"

namespace {

using unit::ArgumentArray;

struct DeleteCase {
    const char* label;
    std::vector<std::optional<std::string>> arguments;
    bool deletes;
};

void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.label; }

// Keeps the first four arguments fixed, so the fifth alone decides the outcome.
std::vector<std::optional<std::string>> withFifth(std::optional<std::string> fifth) {
    return {"INBOX", "/m", "MSG.", "1", std::move(fifth)};
}

class DeleteOption : public testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteOption, DeletesOnlyForExactlyFiveAndTheWordDelete) {
    const ArgumentArray array(GetParam().arguments);
    EXPECT_EQ(zu::deletionRequested(array.arguments()), GetParam().deletes);
}

// The strings with a NUL inside carry an explicit length, since construction from a literal alone
// would stop at the NUL: "delete", the NUL and "xyz" make 10 bytes. nearLetterCase has the right
// length but a byte outside ASCII as its fourth letter, which case folding must not accept. With
// six arguments the word counts neither in fifth place nor in last.
INSTANTIATE_TEST_SUITE_P(
    Rule, DeleteOption,
    testing::Values(
        DeleteCase{"small", withFifth("delete"), true},
        DeleteCase{"capitals", withFifth("DELETE"), true},
        DeleteCase{"capitalFirst", withFifth("Delete"), true},
        DeleteCase{"mixed", withFifth("dElEtE"), true},
        DeleteCase{"nulEndsValueAfterWord", withFifth(std::string("delete\0xyz", 10)), true},
        DeleteCase{"trailingBlank", withFifth("delete "), false},
        DeleteCase{"leadingBlank", withFifth(" delete"), false},
        DeleteCase{"abbreviation", withFifth("del"), false},
        DeleteCase{"longer", withFifth("deleted"), false},
        DeleteCase{"empty", withFifth(""), false},
        DeleteCase{"leftOut", withFifth(std::nullopt), false},
        DeleteCase{"nulInsideWord", withFifth(std::string("dele\0te", 7)), false},
        DeleteCase{"nearLetterCase", withFifth("dEl\xc9te"), false},
        DeleteCase{"fourArguments", {"INBOX", "/m", "MSG.", "1"}, false},
        DeleteCase{"sixArguments", {"INBOX", "/m", "MSG.", "1", "delete", "x"}, false},
        DeleteCase{"sixArgumentsLastIsDelete", {"INBOX", "/m", "MSG.", "1", "x", "delete"},
                   false}),
    [](const testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.label); });

// Holds a raw RXSTRING, so that length and pointer can disagree in ways ArgumentArray does not
// produce. The struct does not own the bytes.
struct ValueCase {
    const char* label;
    RXSTRING argument;
    std::string expected;
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.label; }

class ArgumentValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ArgumentValue, EndsAtTheFirstNulWithinItsLength) {
    const zu::Arguments arguments(1, &GetParam().argument);
    EXPECT_EQ(arguments.value(0), GetParam().expected);
}

// Static storage: the RXSTRINGs of the table point into these.
char plainText[] = "INBOX";
char textWithNul[] = "ab\0cd";
char leadingNul[] = "\0ab";
char longerThanLength[] = "abcdef";

// Whichever end comes first wins: length 5 over "ab", NUL, "cd" gives "ab", while length 3 over
// "abcdef" gives "abc". A null pointer with length 4 must read as empty, so the pointer has to be
// tested before the length is used.
INSTANTIATE_TEST_SUITE_P(
    Values, ArgumentValue,
    testing::Values(ValueCase{"plain", {5, plainText}, "INBOX"},
                    ValueCase{"nulInside", {5, textWithNul}, "ab"},
                    ValueCase{"nulFirst", {3, leadingNul}, ""},
                    ValueCase{"lengthBeforeNul", {3, longerThanLength}, "abc"},
                    ValueCase{"zeroLength", {0, plainText}, ""},
                    ValueCase{"noText", {0, nullptr}, ""},
                    ValueCase{"noTextWithLength", {4, nullptr}, ""}),
    [](const testing::TestParamInfo<ValueCase>& info) { return std::string(info.param.label); });

// Index 2 is the first one past two arguments. Reading beyond the count must give empty text
// without touching the array, which may even be null.
TEST(ArgumentValue, BeyondTheCountIsEmpty) {
    const ArgumentArray array({"a", "b"});
    EXPECT_EQ(array.arguments().value(2), "");
    EXPECT_EQ(zu::Arguments(0, nullptr).value(0), "");
}

// 255 is the last length accepted and 256 the first refused. The earlier value must survive the
// refusal, so the length has to be checked before anything is copied.
TEST(TakeArgument, TakesUpTo255BytesAndNothingLonger) {
    const std::string longest(255, 'x');
    zu::NameString name;
    zu::PathString path;
    ASSERT_TRUE(zu::takeName(longest, name));
    ASSERT_TRUE(zu::takePath(longest, path));
    EXPECT_EQ(name.view(), longest);
    EXPECT_EQ(path.view(), longest);

    EXPECT_FALSE(zu::takeName(std::string(256, 'y'), name));
    EXPECT_FALSE(zu::takePath(std::string(256, 'y'), path));
    EXPECT_EQ(name.view(), longest) << "a refused value must take nothing";
    EXPECT_EQ(path.view(), longest) << "a refused value must take nothing";
}

// An omitted argument's value has no bytes at all behind it.
TEST(TakeArgument, TakesAnOmittedArgumentAsEmptyText) {
    const ArgumentArray array({"INBOX", std::nullopt});
    // Starts with content, so the test fails if taking an empty value reports success but leaves
    // the old text in place.
    zu::NameString name("leftover");
    ASSERT_TRUE(zu::takeName(array.arguments().value(1), name));
    EXPECT_TRUE(name.empty());
}

}  // namespace
