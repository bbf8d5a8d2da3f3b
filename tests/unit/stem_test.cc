// Stem output: the stem argument rule, the names formed for each tail, the
// request block each set sends, and which pool answers count as failure;
// and reading a tail back: the request it sends and what each answer means.
#include "rexx/stem.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "fake_rexx.h"

namespace {

using Prepared = zu::StemName::Prepared;

// Ten digits, the longest a tail can be, so it is what the buffer limits below are measured with.
constexpr std::int32_t largestTail = std::numeric_limits<std::int32_t>::max();

// A stem of `length` letters before its first period, then `after`.
std::string stemWithPeriodAt(std::size_t length, const std::string& after = "") {
    // The period lands at index `length`: stemWithPeriodAt(3, "x") is "SSS.x".
    return std::string(length, 'S') + "." + after;
}

// The label becomes part of the test's name, so it must be unique in its table and hold only
// letters, digits or underscores.
struct PrepareCase {
    const char* label;
    std::string value;
    Prepared expected;
};

// gtest finds this overload by argument-dependent lookup and prints the label instead of the
// struct's raw bytes.
void PrintTo(const PrepareCase& c, std::ostream* out) { *out << c.label; }

class StemPrepare : public testing::TestWithParam<PrepareCase> {};

// The verdict hangs on the index of the first period: up to 116 is ready, from 117 on is tooLong,
// and without a period it is noPeriod however long the value is.
TEST_P(StemPrepare, JudgesOnlyTheFirstPeriod) {
    zu::StemName stem;
    EXPECT_EQ(stem.prepare(GetParam().value), GetParam().expected);
}

// The 300 letters without a period must give noPeriod, not tooLong. With the only period at index
// 129 the answer must be tooLong, so the search may not stop at the end of a 128-byte buffer. What
// follows an acceptable period does not count, not even 10000 letters or 500 more periods.
INSTANTIATE_TEST_SUITE_P(
    Rule, StemPrepare,
    testing::Values(
        PrepareCase{"noPeriod", "MSG", Prepared::noPeriod},
        PrepareCase{"empty", "", Prepared::noPeriod},
        PrepareCase{"longWithoutPeriod", std::string(300, 'S'), Prepared::noPeriod},
        PrepareCase{"periodOnly", ".", Prepared::ready},
        PrepareCase{"plain", "MSG.", Prepared::ready},
        // Index 116 leaves ten digits and a NUL in the 128-byte buffer.
        PrepareCase{"periodAt116", stemWithPeriodAt(116), Prepared::ready},
        PrepareCase{"periodAt117", stemWithPeriodAt(117), Prepared::tooLong},
        PrepareCase{"periodAt127", stemWithPeriodAt(127), Prepared::tooLong},
        PrepareCase{"periodOnlyBeyond128", stemWithPeriodAt(129, "X"), Prepared::tooLong},
        PrepareCase{"periodAt200", stemWithPeriodAt(200), Prepared::tooLong},
        PrepareCase{"longAfterPeriod", stemWithPeriodAt(3, std::string(10000, 'x')),
                    Prepared::ready},
        PrepareCase{"longAfterPeriodAt116", stemWithPeriodAt(116, std::string(500, '.')),
                    Prepared::ready}),
    [](const testing::TestParamInfo<PrepareCase>& info) { return std::string(info.param.label); });

// `value` is the stem argument as a caller gives it, `expected` the complete variable name for
// `tail`.
struct NameCase {
    const char* label;
    std::string value;
    std::int32_t tail;
    std::string expected;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

class StemNames : public testing::TestWithParam<NameCase> {};

TEST_P(StemNames, TailReplacesEverythingAfterThePeriod) {
    zu::StemName stem;
    // A name means something only after prepare has answered ready, so any other answer ends the
    // test here.
    ASSERT_EQ(stem.prepare(GetParam().value), Prepared::ready);
    EXPECT_EQ(stem.nameFor(GetParam().tail), GetParam().expected);
}

// Letter case is kept, and a second period is dropped with the rest: "OUT.A.B" with tail 1 gives
// "OUT.1". The last row is the longest name, 116 letters, a period and ten digits, which makes 127
// bytes and leaves one for the NUL.
INSTANTIATE_TEST_SUITE_P(
    Tails, StemNames,
    testing::Values(
        NameCase{"plain", "MSG.", 1, "MSG.1"},
        NameCase{"lettersAfterPeriod", "MSG.X", 1, "MSG.1"},
        NameCase{"secondPeriod", "OUT.A.B", 1, "OUT.1"},
        NameCase{"smallLetters", "msg.", 12, "msg.12"},
        NameCase{"tailZero", "MSG.OLD", 0, "MSG.0"},
        NameCase{"largestTail", "MSG.", largestTail, "MSG.2147483647"},
        NameCase{"periodOnly", ".", 3, ".3"},
        NameCase{"longRestIgnored", "A." + std::string(10000, 'x'), 7, "A.7"},
        NameCase{"largestTailBehindIndex116", stemWithPeriodAt(116), largestTail,
                 stemWithPeriodAt(116, "2147483647")}),
    [](const testing::TestParamInfo<NameCase>& info) { return std::string(info.param.label); });

// Writing the 5 over the first of ten digits without ending the name there would give
// "MSG.5234567890".
TEST(StemNames, ShorterTailLeavesNoDigitsOfALongerOne) {
    zu::StemName stem;
    ASSERT_EQ(stem.prepare("MSG."), Prepared::ready);
    static_cast<void>(stem.nameFor(1234567890));
    EXPECT_EQ(stem.nameFor(5), "MSG.5");
}

// Tails written one after another are counted up in place; every name must
// be the one written afresh, across carries and after jumps.
TEST(StemNames, ConsecutiveTailsAreNamedAsIfWrittenAfresh) {
    // The runs cross each kind of edge: 9 to 10 and 99 to 100 add a digit, 999999999 to 1000000000
    // reaches the full ten, and 99999 to 100001 carries through five nines. Between runs the tail
    // jumps, backwards from 12 to 8 and forwards from 11 to 98, and the last run falls from the
    // largest tail to 0.
    const std::vector<std::pair<std::int32_t, std::int32_t>> runs = {
        {1, 12},          {8, 11},         {98, 101},
        {999, 1001},      {99999, 100001}, {999999999, 1000000001},
        {largestTail - 2, largestTail},    {0, 3},
    };
    zu::StemName counted;
    ASSERT_EQ(counted.prepare("MSG."), Prepared::ready);
    // Prepared again before every name, so this stem has no earlier tail to count up from and
    // serves as the yardstick.
    zu::StemName fresh;
    for (const auto& [first, last] : runs) {
        // The counter is 64 bits wide because the loop ends only once it has passed `last`; after
        // 2147483647 a 32-bit one would overflow.
        for (std::int64_t tail = first; tail <= last; ++tail) {
            const auto asked = static_cast<std::int32_t>(tail);
            ASSERT_EQ(fresh.prepare("MSG."), Prepared::ready);
            const std::string expected(fresh.nameFor(asked));
            ASSERT_EQ(counted.nameFor(asked), expected) << "after " << tail - 1;
        }
    }
    // A count written last, and a new stem, start from scratch.
    EXPECT_EQ(counted.nameFor(0), "MSG.0");
    // This leaves 1 as the latest tail, so the 2 asked for next is its successor although the stem
    // has changed. Digits counted up at the old stem's position would spoil "LONGER.2".
    EXPECT_EQ(counted.nameFor(1), "MSG.1");
    ASSERT_EQ(counted.prepare("LONGER."), Prepared::ready);
    EXPECT_EQ(counted.nameFor(2), "LONGER.2");
}

class StemSet : public testing::Test {
protected:
    void SetUp() override { fake_rexx::reset(); }
};

// The variable name and the value one request must carry, compared by full length so that NUL
// bytes count.
struct Fields {
    std::string name;
    std::string value;
};

// Needs exactly one request since the last reset. The ASSERT guards front(), but a failed one
// leaves only this helper; the calling test runs on.
void expectOneSymbolicSet(const Fields& expected) {
    ASSERT_EQ(fake_rexx::requests().size(), 1U);
    const fake_rexx::PoolRequest& r = fake_rexx::requests().front();
    EXPECT_TRUE(r.nextWasNull);
    EXPECT_EQ(r.blocksInCall, 1U);
    EXPECT_EQ(r.shvcode, unsigned{RXSHV_SYSET});
    EXPECT_EQ(r.shvret, 0U);
    EXPECT_EQ(r.name, expected.name);
    // The name has a NUL behind it, yet the lengths checked next leave it out: "MSG.3" counts as 5
    // in both length fields.
    EXPECT_TRUE(r.nameTerminated);
    EXPECT_EQ(r.nameLength, expected.name.size());
    EXPECT_EQ(r.shvnamelen, expected.name.size());
    EXPECT_EQ(r.value, expected.value);
    EXPECT_EQ(r.valueLength, expected.value.size());
    EXPECT_EQ(r.shvvaluelen, expected.value.size());
}

// Here the label only goes into a trace message, not a test name, so it may contain spaces.
struct SetCase {
    const char* label;
    std::string stem;
    std::int32_t tail;
    std::string value;
    Fields expected;
};

TEST_F(StemSet, SendsOneSymbolicRequestWithEveryField) {
    using namespace std::string_literals;
    // The s suffix keeps embedded NULs: "ab\0cd"s has five bytes, where a conversion from a plain
    // literal would stop after "ab".
    const SetCase cases[] = {
        {"every field", "MSG.OLD", 3, "Subject: hi", {"MSG.3", "Subject: hi"}},
        // REXX values hold any bytes: a NUL neither ends nor empties one.
        {"value keeps the bytes after a NUL", "MSG.", 1, "ab\0cd"s, {"MSG.1", "ab\0cd"s}},
        {"value that starts with a NUL", "MSG.", 4, "\0x"s, {"MSG.4", "\0x"s}},
        {"value of NULs only", "MSG.", 5, "\0\0"s, {"MSG.5", "\0\0"s}},
        {"empty value is set, not dropped", "MSG.", 2, "", {"MSG.2", ""}},
        {"longest name fits the buffer", stemWithPeriodAt(116, "rest"), largestTail, "v",
         {stemWithPeriodAt(116, "2147483647"), "v"}},
    };
    // All rows share one test, so each resets the pool itself; otherwise the second row would
    // already find two requests.
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.label);
        fake_rexx::reset();
        zu::StemName stem;
        ASSERT_EQ(stem.prepare(c.stem), Prepared::ready);
        EXPECT_TRUE(stem.set(c.tail, c.value));
        expectOneSymbolicSet(c.expected);
    }
}

// The count is the value and never the tail: both calls write to "MSG.0", even with a count of ten
// digits.
TEST_F(StemSet, CountGoesToTailZeroInDecimal) {
    zu::StemName stem;
    ASSERT_EQ(stem.prepare("MSG."), Prepared::ready);
    EXPECT_TRUE(stem.setCount(0));
    expectOneSymbolicSet({"MSG.0", "0"});
    fake_rexx::reset();
    EXPECT_TRUE(stem.setCount(largestTail));
    expectOneSymbolicSet({"MSG.0", "2147483647"});
}

// A field of a tail ("MSG.12.3") is one symbolic set, followed by a fetch
// of the tail itself, which Regina's table of the stem needs (see
// src/rexx/stem.cc); the fetch writes nothing.
TEST_F(StemSet, AFieldIsSetThenItsTailFetched) {
    zu::StemName stem;
    ASSERT_EQ(stem.prepare("msg.old"), Prepared::ready);
    EXPECT_TRUE(stem.set(12, "row"));
    EXPECT_TRUE(stem.setField(12, 3, "field"));
    EXPECT_TRUE(stem.setField(12, 10, ""));
    // The name last formed was for field 10 of tail 12; going on to tail 13 must leave none of
    // that field behind.
    EXPECT_TRUE(stem.set(13, "next"));
    const std::vector<fake_rexx::PoolRequest>& requests = fake_rexx::requests();
    // Two plain sets give one request each and two fields give two each, six in all. Stopping on
    // another number keeps the indexing below in range.
    ASSERT_EQ(requests.size(), 6U);
    const std::vector<std::pair<unsigned, std::string>> expected = {
        {RXSHV_SYSET, "msg.12"}, {RXSHV_SYSET, "msg.12.3"},  {RXSHV_SYFET, "msg.12"},
        {RXSHV_SYSET, "msg.12.10"}, {RXSHV_SYFET, "msg.12"}, {RXSHV_SYSET, "msg.13"},
    };
    // Each fetch must carry the name cut back to "msg.12", with its NUL moved up from behind the
    // field's digits.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(requests[i].shvcode, expected[i].first);
        EXPECT_EQ(requests[i].name, expected[i].second);
        EXPECT_TRUE(requests[i].nameTerminated);
        EXPECT_EQ(requests[i].blocksInCall, 1U);
    }
    // Requests 1 and 3 are the two field sets; the empty field is still sent, with length 0.
    EXPECT_EQ(requests[1].value, "field");
    EXPECT_EQ(requests[3].value, "");
    EXPECT_EQ(requests[3].valueLength, 0U);
}

// A field name can reach 116 + 1 + 10 + 1 + 10 = 138 bytes plus a NUL, more than the 128 that
// suffice for a tail alone. Shrinking the buffer to the tail's needs would break this case.
TEST_F(StemSet, TheLongestFieldNameFitsTheBuffer) {
    zu::StemName stem;
    ASSERT_EQ(stem.prepare(stemWithPeriodAt(116, "rest")), Prepared::ready);
    EXPECT_TRUE(stem.setField(largestTail, largestTail, "v"));
    ASSERT_FALSE(fake_rexx::requests().empty());
    // The set comes first; the fetch of the tail follows it.
    const fake_rexx::PoolRequest& set = fake_rexx::requests().front();
    EXPECT_EQ(set.name, stemWithPeriodAt(116, "2147483647.2147483647"));
    EXPECT_TRUE(set.nameTerminated);
}

TEST_F(StemSet, ARefusedFieldIsNotFetched) {
    fake_rexx::refuseName("MSG.1.1");
    zu::StemName stem;
    ASSERT_EQ(stem.prepare("MSG."), Prepared::ready);
    EXPECT_FALSE(stem.setField(1, 1, "x"));
    EXPECT_TRUE(stem.setField(1, 2, "y"));
    // The refused field adds nothing here, and the single "MSG.1" is the fetch after field 2. A
    // fetch after the refusal would have put another "MSG.1" in front.
    EXPECT_EQ(fake_rexx::acceptedNames(), (std::vector<std::string>{"MSG.1.2", "MSG.1"}));
}

// `answer` is a set of flags and may combine several of them.
struct PoolAnswerCase {
    const char* label;
    APIRET answer;
    bool countsAsSet;
};

void PrintTo(const PoolAnswerCase& c, std::ostream* out) { *out << c.label; }

class StemPoolAnswer : public testing::TestWithParam<PoolAnswerCase> {
protected:
    void SetUp() override { fake_rexx::reset(); }
};

// The pool answers with flags: a refused name, a memory shortage or a
// failed request, alone or with other flags, means the value is not there.
TEST_P(StemPoolAnswer, FailsExactlyWhenTheValueWasNotStored) {
    fake_rexx::answerAll(GetParam().answer);
    zu::StemName stem;
    ASSERT_EQ(stem.prepare("MSG."), Prepared::ready);
    EXPECT_EQ(stem.set(1, "x"), GetParam().countsAsSet);
    EXPECT_EQ(stem.setCount(1), GetParam().countsAsSet);
    // One request per call: a failure is not retried, and a failed set does not keep the count
    // from being sent.
    EXPECT_EQ(fake_rexx::requests().size(), 2U);
}

// A new variable is the normal answer to a first set and counts as success. The mixed rows catch a
// comparison of the whole answer: RXSHV_NEWV with RXSHV_MEMFL equals neither flag, yet must fail.
INSTANTIATE_TEST_SUITE_P(
    Codes, StemPoolAnswer,
    testing::Values(PoolAnswerCase{"ok", RXSHV_OK, true},
                    PoolAnswerCase{"newVariable", RXSHV_NEWV, true},
                    PoolAnswerCase{"lastVariable", RXSHV_LVAR, true},
                    PoolAnswerCase{"truncated", RXSHV_TRUNC, true},
                    PoolAnswerCase{"newAndTruncated", RXSHV_NEWV | RXSHV_TRUNC, true},
                    PoolAnswerCase{"memoryShortage", RXSHV_MEMFL, false},
                    PoolAnswerCase{"badFunction", RXSHV_BADF, false},
                    PoolAnswerCase{"badName", RXSHV_BADN, false},
                    PoolAnswerCase{"newButNoMemory", RXSHV_NEWV | RXSHV_MEMFL, false},
                    PoolAnswerCase{"badNameAmongOthers", RXSHV_NEWV | RXSHV_BADN, false},
                    PoolAnswerCase{"badFunctionAndName", RXSHV_BADF | RXSHV_BADN, false}),
    [](const testing::TestParamInfo<PoolAnswerCase>& info) {
        return std::string(info.param.label);
    });

// A fetch gives the interpreter the room it has and says how long the value
// may be; the answer's flags tell an unset tail, a value longer than the
// room and a refused request apart, whatever other flags come with them.
TEST(StemFetch, AsksSymbolicallyWithTheRoomAndReadsTheFlags) {
    using Fetched = zu::StemName::Fetched;
    // The rows fix an order of precedence: a failure flag beats RXSHV_NEWV, and RXSHV_NEWV beats
    // RXSHV_TRUNC. So unset and truncated is missing, while unset with a memory shortage is
    // failed.
    const struct {
        const char* label;
        APIRET answer;
        Fetched expected;
    } cases[] = {
        {"ok", RXSHV_OK, Fetched::value},
        {"lastVariable", RXSHV_LVAR, Fetched::value},
        {"notSet", RXSHV_NEWV, Fetched::missing},
        {"truncated", RXSHV_TRUNC, Fetched::tooLong},
        {"notSetAndTruncated", RXSHV_NEWV | RXSHV_TRUNC, Fetched::missing},
        {"badName", RXSHV_BADN, Fetched::failed},
        {"memoryShortage", RXSHV_MEMFL, Fetched::failed},
        {"badFunction", RXSHV_BADF, Fetched::failed},
        {"notAvailable", RXSHV_NOAVL, Fetched::failed},
        {"notSetButNoMemory", RXSHV_NEWV | RXSHV_MEMFL, Fetched::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fake_rexx::reset();
        fake_rexx::answerAll(c.answer);
        zu::StemName stem;
        ASSERT_EQ(stem.prepare("ids.x"), Prepared::ready);
        std::array<char, 256> room{};
        // Starts at a value no row expects, so a fetch that forgets to write the length shows up,
        // also where the length must become 0.
        std::size_t length = 99;
        EXPECT_EQ(stem.fetch(3, room, length), c.expected);
        // The stand-in leaves the length as given: all the room is the value.
        EXPECT_EQ(length, c.expected == Fetched::value ? room.size() : 0U);
        // Failed and truncated answers too must leave a single request, with no second try.
        ASSERT_EQ(fake_rexx::requests().size(), 1U);
        const fake_rexx::PoolRequest& r = fake_rexx::requests().front();
        EXPECT_EQ(r.shvcode, unsigned{RXSHV_SYFET});
        EXPECT_EQ(r.name, "ids.3");
        EXPECT_TRUE(r.nextWasNull);
        // The request must offer all 256 bytes of `room`, the caller's array and not a limit of
        // the stem's own.
        EXPECT_EQ(r.shvvaluelen, room.size());
        EXPECT_EQ(r.valueLength, room.size());
    }
}

}  // namespace
