// The answer texts, how an answer is written into the interpreter's result
// string, and the handler frame around every entry point.
#include "rexx/answers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "fake_rexx.h"
#include "rexx/handler.h"

namespace {

using zu::Text;

// One row of the catalogue: the label names the generated test, and the expected text is spelled
// out here instead of being taken from the code under test.
struct TextCase {
    const char* label;
    Text text;
    std::string expected;
    std::size_t length;  // written out, so a text and its length cannot drift together
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label in failure
// messages in place of the raw bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* out) { *out << c.label; }

class AnswerTexts : public testing::TestWithParam<TextCase> {};

// Checks each text by two routes, the lookup and an Answer built from the Text value, so both must
// agree with the table.
TEST_P(AnswerTexts, EveryEntryHasItsExactText) {
    const TextCase& c = GetParam();
    EXPECT_EQ(zu::textOf(c.text), c.expected);
    EXPECT_EQ(zu::textOf(c.text).size(), c.length);
    const zu::Answer answer(c.text);
    EXPECT_EQ(answer.text(), c.expected);
}

// The labels become test name suffixes, so they must be unique and made of letters, digits or
// underscores. Texts with a %d are listed unformatted: "OK. %d messages." counts 16 characters
// with the two of the placeholder. Nothing here walks the enumeration, so a new text needs its row
// added by hand.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, AnswerTexts,
    testing::Values(
        TextCase{"wrongArgumentCount", Text::wrongArgumentCount,
                 "1 Error: Wrong Number of Arguments.", 35},
        TextCase{"cannotOpenMailbox", Text::cannotOpenMailbox, "2 Error: Cannot open mailbox.", 29},
        TextCase{"cannotStoreMail", Text::cannotStoreMail, "3 Error: Cannot store mail.", 27},
        TextCase{"errorClosingMailbox", Text::errorClosingMailbox,
                 "4 Error: Error closing mailbox.", 31},
        TextCase{"messageNotPresent", Text::messageNotPresent, "5 Error: Message not present.", 29},
        TextCase{"messageNotDeleted", Text::messageNotDeleted, "6 Error: Message not deleted.", 29},
        TextCase{"stemNotPresent", Text::stemNotPresent, "7 Error: Stem variable not present.",
                 35},
        TextCase{"errorStoringStem", Text::errorStoringStem,
                 "8 Error: Error storing stem variable.", 37},
        TextCase{"cannotCopyMail", Text::cannotCopyMail, "9 Error: Cannot copy mail.", 26},
        TextCase{"argumentTooLong", Text::argumentTooLong, "10 Error: Argument too long.", 28},
        TextCase{"functionsLoaded", Text::functionsLoaded, "OK. Functions loaded.", 21},
        TextCase{"functionsDropped", Text::functionsDropped, "OK. Functions dropped.", 22},
        TextCase{"messageCount", Text::messageCount, "OK. %d messages.", 16},
        TextCase{"mailStored", Text::mailStored, "OK. Mail stored.", 16},
        TextCase{"mailRetrieved", Text::mailRetrieved, "OK. Mail retrieved.", 19},
        TextCase{"headersRetrieved", Text::headersRetrieved, "OK. Headers retrieved.", 22},
        TextCase{"sizeUnknown", Text::sizeUnknown, "-1", 2},
        TextCase{"size", Text::size, "%d", 2},
        TextCase{"cannotMoveMail", Text::cannotMoveMail, "11 Error: Cannot move mail.", 27},
        TextCase{"invalidFlags", Text::invalidFlags, "12 Error: Invalid flags.", 24},
        TextCase{"cannotCreateMailbox", Text::cannotCreateMailbox,
                 "13 Error: Cannot create mailbox.", 32},
        TextCase{"mailDeleted", Text::mailDeleted, "OK. Mail deleted.", 17},
        TextCase{"mailMoved", Text::mailMoved, "OK. Mail moved.", 15},
        TextCase{"flagsSet", Text::flagsSet, "OK. Flags set.", 14},
        TextCase{"mailboxCount", Text::mailboxCount, "OK. %d mailboxes.", 17},
        TextCase{"mailboxCreated", Text::mailboxCreated, "OK. Mailbox created.", 20},
        TextCase{"mailboxExists", Text::mailboxExists, "OK. Mailbox exists.", 19},
        TextCase{"fieldsRetrieved", Text::fieldsRetrieved, "OK. Fields retrieved.", 21},
        TextCase{"invalidFieldName", Text::invalidFieldName, "14 Error: Invalid field name.",
                 29}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.label); });

// One row for a text with a %d placeholder: the number that goes in and the whole text that must
// come out.
struct FormatCase {
    const char* label;
    Text format;
    std::int32_t value;
    std::string expected;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.label; }

class FormattedAnswers : public testing::TestWithParam<FormatCase> {};

TEST_P(FormattedAnswers, ValueTakesThePlaceOfTheFormat) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(zu::Answer::formatted(c.format, c.value).text(), c.expected);
}

// The limits give the longest numbers an answer can carry: the smallest value takes 11 characters
// with its sign, the largest takes 10.
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// "sizeMinusOne" yields "-1", the same characters as Text::sizeUnknown, so the text alone does not
// tell these two answers apart.
INSTANTIATE_TEST_SUITE_P(
    Values, FormattedAnswers,
    testing::Values(FormatCase{"countZero", Text::messageCount, 0, "OK. 0 messages."},
                    FormatCase{"countSmallest", Text::messageCount, int32Min,
                               "OK. -2147483648 messages."},
                    FormatCase{"countLargest", Text::messageCount, int32Max,
                               "OK. 2147483647 messages."},
                    FormatCase{"sizeZero", Text::size, 0, "0"},
                    FormatCase{"sizeMinusOne", Text::size, -1, "-1"},
                    FormatCase{"sizeSmallest", Text::size, int32Min, "-2147483648"},
                    FormatCase{"sizeLargest", Text::size, int32Max, "2147483647"}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.label); });

// Which answers report a failure: every numbered "Error:" text and "-1".
TEST(AnswerKinds, FailuresAreTheErrorTextsAndMinusOne) {
    // Walks the entries by number, which relies on the enumerators running without gaps from 0 to
    // Text::lastFailure. A text placed after that one would not be checked.
    for (int entry = 0; entry <= static_cast<int>(Text::lastFailure); ++entry) {
        const auto text = static_cast<Text>(entry);
        const std::string_view words = zu::textOf(text);
        // The blank before "Error:" matches the one after the number, as in "4 Error: Error
        // closing mailbox."; "OK. Mail stored." has no such part and must not count as a failure.
        const bool errorText = words.find(" Error: ") != std::string_view::npos || words == "-1";
        EXPECT_EQ(zu::isFailure(text), errorText) << words;
    }
}

TEST(VerbatimAnswers, HoldAnyLengthAndNoCause) {
    // 1000 bytes is far longer than the catalogue texts and than the 256-byte result buffer used
    // below, so a fixed-size store inside Answer would show.
    const std::string long_(1000, 'v');
    const zu::Answer answer = zu::Answer::verbatim(Text::lastFailure, long_);
    EXPECT_EQ(answer.text(), long_);
    EXPECT_TRUE(answer.why().empty());
    EXPECT_FALSE(answer.failed());
}

// Without its placeholder the count text has 14 characters; one digit makes 15, and the 11
// characters of the smallest value make 25.
TEST(FormattedAnswers, LengthsOfTheCountText) {
    EXPECT_EQ(zu::Answer::formatted(Text::messageCount, 0).text().size(), 15U);
    EXPECT_EQ(zu::Answer::formatted(Text::messageCount, int32Min).text().size(), 25U);
}

// A result buffer surrounded by marker bytes, so a write outside the part
// handed to writeAnswer shows.
class ResultBuffer {
public:
    // A stray write of this same byte would go unnoticed, so the texts under test must not contain
    // it.
    static constexpr char marker = '\x5a';
    static constexpr std::size_t guard = 16;

    // Lays out 16 marker bytes, then the capacity, then the rest of the 300 bytes as the rear
    // guard. A capacity of 256 leaves 28 bytes behind it; one above 284 would reach past the
    // storage. The capacity goes in through strlength, where writeAnswer finds the room it has.
    explicit ResultBuffer(std::size_t capacity) {
        storage_.fill(marker);
        result_.strptr = storage_.data() + guard;
        result_.strlength = static_cast<ULONG>(capacity);
    }
    // result_ points into this object's own storage_. A copy would point into the original's, take
    // itself for moved, and free memory that never came from malloc.
    ResultBuffer(const ResultBuffer&) = delete;
    ResultBuffer& operator=(const ResultBuffer&) = delete;
    // A pointer that no longer leads into storage_ was put there by writeAnswer and comes from the
    // fake's RexxAllocateMemory, which uses malloc; hence std::free.
    ~ResultBuffer() {
        if (movedElsewhere()) {
            std::free(result_.strptr);
        }
    }

    [[nodiscard]] PRXSTRING result() noexcept { return &result_; }
    [[nodiscard]] bool movedElsewhere() const noexcept {
        return result_.strptr != storage_.data() + guard;
    }
    // How many bytes changed outside the first `allowed` bytes of the buffer.
    [[nodiscard]] std::size_t bytesChangedOutside(std::size_t allowed) const {
        std::size_t changed = 0;
        for (std::size_t i = 0; i < storage_.size(); ++i) {
            // The window starts behind the front guard: with 3 bytes allowed, only indexes 16, 17
            // and 18 may differ from the marker.
            const bool mayChange = i >= guard && i < guard + allowed;
            if (!mayChange && storage_[i] != marker) {
                ++changed;
            }
        }
        return changed;
    }
    // The given buffer and its surroundings still as they were.
    [[nodiscard]] bool untouched() const { return bytesChangedOutside(0) == 0; }

private:
    std::array<char, 300> storage_{};
    RXSTRING result_{};
};

// fitsInPlace must be true exactly when the capacity is at least the text's length plus one for
// the NUL.
struct WriteCase {
    const char* label;
    std::size_t capacity;
    std::string text;
    bool fitsInPlace;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.label; }

class WriteAnswer : public testing::TestWithParam<WriteCase> {
protected:
    // Clears the recorded allocations, so those the test sees belong to its own case.
    void SetUp() override { fake_rexx::reset(); }
};

TEST_P(WriteAnswer, WritesTextAndNulAndLengthWithoutNul) {
    const WriteCase& c = GetParam();
    ResultBuffer buffer(c.capacity);
    zu::writeAnswer(buffer.result(), c.text);

    // Stops the test on a wrong length, because the checks below read that many bytes from the
    // buffer.
    ASSERT_EQ(buffer.result()->strlength, c.text.size());
    EXPECT_EQ(std::string(buffer.result()->strptr, c.text.size()), c.text);
    EXPECT_EQ(buffer.result()->strptr[c.text.size()], '\0');
    EXPECT_EQ(buffer.movedElsewhere(), !c.fitsInPlace);
    if (c.fitsInPlace) {
        EXPECT_TRUE(fake_rexx::allocations().empty());
        // The limit is the text plus its NUL, not the capacity, so clearing or padding the rest of
        // the buffer also fails.
        EXPECT_EQ(buffer.bytesChangedOutside(c.text.size() + 1), 0U)
            << "only the text and its NUL may be written";
    } else {
        // Exactly one allocation, sized for the text and its NUL: "-1" asks for 3 bytes.
        EXPECT_EQ(fake_rexx::allocations(), std::vector<ULONG>{static_cast<ULONG>(c.text.size() + 1)});
        EXPECT_TRUE(buffer.untouched()) << "a buffer too small must not be written at all";
    }
}

// "-1" needs 3 bytes with its NUL, so capacity 3 is the smallest that fits and capacity 2 must
// move although the two characters alone would fit. An empty text still writes its NUL.
INSTANTIATE_TEST_SUITE_P(
    Sizes, WriteAnswer,
    testing::Values(
        WriteCase{"interpreterDefault", 256, "8 Error: Error storing stem variable.", true},
        WriteCase{"exactFit", 3, "-1", true},
        WriteCase{"noRoomForNul", 2, "-1", false},
        WriteCase{"tooSmall", 10, "1 Error: Wrong Number of Arguments.", false},
        WriteCase{"empty", 0, "OK. Mail retrieved.", false},
        WriteCase{"emptyText", 256, "", true}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.label); });

TEST(WriteAnswerNoBuffer, TakesOneFromTheInterpreter) {
    fake_rexx::reset();
    // Zero-initialised, so there is neither a pointer nor a length, and writeAnswer has to
    // allocate.
    RXSTRING result{};
    zu::writeAnswer(&result, "OK. Mail stored.");
    ASSERT_NE(result.strptr, nullptr);
    EXPECT_EQ(result.strlength, 16U);
    EXPECT_STREQ(result.strptr, "OK. Mail stored.");
    std::free(result.strptr);
}

TEST(WriteAnswerNoBuffer, AllocationFailureWritesNothing) {
    fake_rexx::reset();
    // The setting lasts until the next reset(), which is why tests that need memory reset the fake
    // first.
    fake_rexx::failAllocations(true);
    // Four bytes cannot hold the 16 characters, which forces the allocation that then fails. The
    // result must become empty with its pointer unchanged, not a cut-off text.
    ResultBuffer buffer(4);
    zu::writeAnswer(buffer.result(), "OK. Mail stored.");
    EXPECT_EQ(buffer.result()->strlength, 0U);
    EXPECT_TRUE(buffer.untouched());
    EXPECT_FALSE(buffer.movedElsewhere());
}

// The frame: count rule, one answer, no exception out, return code 0.
int familyCalls = 0;

// The family functions below count their calls, so a test can tell a refused call from one that
// ran. This one succeeds, its Text turning into an Answer by conversion.
zu::Answer answersRetrieved(const zu::Arguments&) {
    ++familyCalls;
    return Text::mailRetrieved;
}

zu::Answer throwsBadAlloc(const zu::Arguments&) {
    ++familyCalls;
    throw std::bad_alloc();
}

// An int is not derived from std::exception, so the frame passes only if it catches everything.
zu::Answer throwsSomethingElse(const zu::Arguments&) {
    ++familyCalls;
    throw 42;
}

// The second part is the cause: it must turn up in lastFailure(), while the result string carries
// only the catalogue text.
zu::Answer failsWithACause(const zu::Arguments&) {
    ++familyCalls;
    return {Text::cannotOpenMailbox, "cannot open /m/new: No such file or directory"};
}

// Without a cause, lastFailure() has to fall back on the answer's own text after the function
// name.
zu::Answer failsWithoutACause(const zu::Arguments&) {
    ++familyCalls;
    return Text::messageNotPresent;
}

// One call through the frame. An expected familyCalls of 0 means the count rule refused the call
// before the family function ran.
struct HandlerCase {
    const char* label;
    ULONG argc;
    zu::CountRule rule;
    zu::FamilyFunction family;
    std::string expected;
    int familyCalls;
    // What lastFailure() tells afterwards.
    std::string failure;
};

void PrintTo(const HandlerCase& c, std::ostream* out) { *out << c.label; }

class Handler : public testing::TestWithParam<HandlerCase> {
protected:
    void SetUp() override {
        fake_rexx::reset();
        familyCalls = 0;
    }
};

TEST_P(Handler, AnswersOnceAndReturnsZero) {
    const HandlerCase& c = GetParam();
    // Eight empty arguments cover the counts up to 7. The case with 0xFFFFFFFF also passes this
    // array, so the frame must refuse by count before it reads an argument.
    std::array<RXSTRING, 8> argv{};
    ResultBuffer buffer(256);
    // The last member is the answer given when the family function throws, which is why both
    // throwing cases expect "3 Error: Cannot store mail."
    const zu::FunctionEntry entry{"ZuTest", c.rule, c.family, Text::cannotStoreMail};
    EXPECT_EQ(zu::runHandler(entry, c.argc, argv.data(), buffer.result()), 0U);
    EXPECT_EQ(std::string(buffer.result()->strptr, buffer.result()->strlength), c.expected);
    EXPECT_EQ(familyCalls, c.familyCalls);
    // SetUp does not clear the last failure, so a success row that follows a refused one, such as
    // atLeastFour after oneGivenNone, also shows that success empties it.
    EXPECT_EQ(zu::lastFailure(), c.failure);
}

// The function that tells the last failure leaves it as it was.
TEST_F(Handler, AnEntryThatDoesNotRememberLeavesTheLastFailure) {
    std::array<RXSTRING, 1> argv{};
    ResultBuffer buffer(256);
    const zu::FunctionEntry failing{"ZuTest", zu::exactly(0), failsWithACause, Text::sizeUnknown};
    // The closing false marks an entry whose outcome is not remembered.
    const zu::FunctionEntry telling{"ZuTell", zu::exactly(0), answersRetrieved,
                                    Text::sizeUnknown, false};
    static_cast<void>(zu::runHandler(failing, 0, argv.data(), buffer.result()));
    static_cast<void>(zu::runHandler(telling, 0, argv.data(), buffer.result()));
    // Five arguments break the rule of none, so this call fails after the previous one succeeded.
    // Neither outcome may replace the cause left by the first entry.
    static_cast<void>(zu::runHandler(telling, 5, argv.data(), buffer.result()));
    EXPECT_EQ(zu::lastFailure(), "ZuTest: cannot open /m/new: No such file or directory");
}

const std::string wrongCount = "1 Error: Wrong Number of Arguments.";

// The wording of the count failure follows the number: "no arguments" for 0, "1 argument" for 1,
// the plural from there on and "4 or more" for a minimum. The huge count must print as 4294967295;
// read as a signed 32-bit number it would appear as -1.
INSTANTIATE_TEST_SUITE_P(
    Frame, Handler,
    testing::Values(
        HandlerCase{"exactCount", 3, zu::exactly(3), answersRetrieved, "OK. Mail retrieved.", 1,
                    ""},
        HandlerCase{"tooFew", 2, zu::exactly(3), answersRetrieved, wrongCount, 0,
                    "ZuTest: takes 3 arguments, got 2"},
        HandlerCase{"tooMany", 4, zu::exactly(3), answersRetrieved, wrongCount, 0,
                    "ZuTest: takes 3 arguments, got 4"},
        HandlerCase{"noneForZero", 1, zu::exactly(0), answersRetrieved, wrongCount, 0,
                    "ZuTest: takes no arguments, got 1"},
        HandlerCase{"oneGivenNone", 0, zu::exactly(1), answersRetrieved, wrongCount, 0,
                    "ZuTest: takes 1 argument, got 0"},
        HandlerCase{"atLeastFour", 4, zu::atLeast(4), answersRetrieved, "OK. Mail retrieved.", 1,
                    ""},
        HandlerCase{"atLeastFourGivenMany", 7, zu::atLeast(4), answersRetrieved,
                    "OK. Mail retrieved.", 1, ""},
        HandlerCase{"atLeastFourGivenThree", 3, zu::atLeast(4), answersRetrieved, wrongCount, 0,
                    "ZuTest: takes 4 or more arguments, got 3"},
        HandlerCase{"hugeCountAgainstExact", 0xFFFFFFFFU, zu::exactly(3), answersRetrieved,
                    wrongCount, 0, "ZuTest: takes 3 arguments, got 4294967295"},
        HandlerCase{"exhaustedMemory", 3, zu::exactly(3), throwsBadAlloc,
                    "3 Error: Cannot store mail.", 1, "ZuTest: out of memory"},
        HandlerCase{"anyOtherException", 3, zu::exactly(3), throwsSomethingElse,
                    "3 Error: Cannot store mail.", 1, "ZuTest: an unforeseen failure"},
        HandlerCase{"failureWithACause", 3, zu::exactly(3), failsWithACause,
                    "2 Error: Cannot open mailbox.", 1,
                    "ZuTest: cannot open /m/new: No such file or directory"},
        HandlerCase{"failureWithoutACause", 3, zu::exactly(3), failsWithoutACause,
                    "5 Error: Message not present.", 1, "ZuTest: 5 Error: Message not present."}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.label); });

}  // namespace
