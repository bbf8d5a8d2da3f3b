// The unique name of a Maildir file and the delivery order of unique names.
#include "maildir/filename.h"
#include "maildir/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using zu::maildir::compareDeliveryOrder;
using zu::maildir::deliveryKey;
using zu::maildir::uniqueName;

// The tests read only the sign of the result: below 0 means a was delivered before b, 0 means
// neither comes first.
int compareNames(std::string_view a, std::string_view b) {
    return compareDeliveryOrder(deliveryKey(a), deliveryKey(b));
}

// One pair of names whose order is fixed by a single rule. The rule text has no part in the check;
// it labels the row when an expectation fails.
struct OrderCase {
    std::string_view earlier;
    std::string_view later;
    const char* rule;
};

// In most rows comparing the names as bytes would give the opposite answer,
// so a row passes only when the rule it names is applied.
constexpr OrderCase orderCases[] = {
    {"999999999.M1P1.h", "1000000000.M1P1.h", "a 9-digit timestamp is earlier than a 10-digit one"},
    {"1.x", "0000000002.x", "timestamps compare as numbers, leading zeros ignored"},
    {"001.b", "1.a", "equal timestamps with different zeros fall through to the bytes"},
    {"99999999999999999999.x", "100000000000000000000.x", "timestamps longer than 64 bits"},
    {"zzz", "1.a", "no leading digits reads as timestamp 0"},
    {"000.x", "x", "zeros and no digits are the same timestamp 0"},
    {"5.M9P1.h", "5.M10P1.h", "microseconds compare as numbers"},
    {"5.M8.a", "5.M09.z", "microseconds ignore leading zeros"},
    {"5.M010.h", "5.M10.a", "equal microseconds fall through to the bytes"},
    {"5.M99999999999999999999.b", "5.M100000000000000000000.a", "microseconds of any length"},
    {"5.P7M9.a", "5.P3M10.b", "the M need not open the part"},
    {"5.XM9YM1.z", "5.XM10YM0.a", "the first M counts"},
    {"5.MX.z", "5.M1.a", "an M without digits is 0 microseconds"},
    {"5.M.z", "5.M0.a", "an M without digits equals M0, so the bytes decide"},
    {"5_M10.b", "5_M9.a", "no microseconds unless a '.' directly follows the digits"},
    {"5.P1.M10.x", "5.P1.M9.x", "an M after the next '.' is not microseconds"},
    {"5.X:M10", "5.X:M9", "an M after ':' is not microseconds"},
    {"5.M9.z", "5.Q.a", "microseconds count only when both names have them"},
    {"5.M1P2.a", "5.M1P2.b", "equal timestamps and microseconds: bytes"},
    {"5.a", "5.\xc3\xa9", "a byte above 127 sorts after ASCII"},
    {"5.\x7f", "5.\x80", "bytes compare unsigned"},
    {"5.a", "5.ab", "a prefix sorts first"},
};

// Each pair is compared both ways round and the earlier name also with itself, so a comparison
// that ignores the order of its arguments, or that never answers 0, fails. As an example, "5.M8.a"
// against "5.M09.z" has equal seconds and then 8 against 9, so the first is earlier, although as
// bytes '0' sorts before '8' and would turn the answer round.
TEST(DeliveryOrder, FollowsTheDovecotRules) {
    for (const OrderCase& c : orderCases) {
        SCOPED_TRACE(c.rule);
        EXPECT_LT(compareNames(c.earlier, c.later), 0) << c.earlier << " before " << c.later;
        EXPECT_GT(compareNames(c.later, c.earlier), 0) << c.later << " after " << c.earlier;
        EXPECT_EQ(compareNames(c.earlier, c.earlier), 0) << c.earlier;
    }
}

// The numbers are kept as text, which is how values beyond 64 bits can be compared. The unique
// name keeps its zeros, because the bytes decide once the numbers are equal: "001.b" comes before
// "1.a" only while those zeros are still there.
TEST(DeliveryOrder, KeyHoldsTheNumbersWithoutLeadingZeros) {
    // The seconds lose three zeros. In the part after the '.', the M is found behind P4, its
    // digits 000123 end at the Q, and without their zeros they read 123.
    const auto key = deliveryKey("0001700000000.P4M000123Q9.host");
    EXPECT_EQ(key.seconds, "1700000000");
    EXPECT_TRUE(key.hasMicros);
    EXPECT_EQ(key.micros, "123");
    EXPECT_EQ(key.unique, "0001700000000.P4M000123Q9.host");

    // Microseconds need an M in the part that a '.' opens directly after the digits. An '_' in
    // that place rules them out, and so does a part without an M, while a bare M counts as present
    // with no digits.
    EXPECT_FALSE(deliveryKey("1700000000_M5").hasMicros);
    EXPECT_FALSE(deliveryKey("1700000000.P5Q1").hasMicros);
    EXPECT_TRUE(deliveryKey("1700000000.M").hasMicros);
    // A timestamp of zeros only strips down to nothing, the same as a name with no leading digits,
    // so "000.x" and "x" tie on seconds and go on to the next rule.
    EXPECT_EQ(deliveryKey("000").seconds, "");
}

// No digits count as 0, and leading zeros add nothing however many there are: a long run of zeros
// ending in 1 is still below "2". The pair "9" and "10" fails if the texts are compared as plain
// bytes.
TEST(DeliveryOrder, CompareDecimalTakesAnyLength) {
    struct Case {
        std::string_view a;
        std::string_view b;
        int sign;
    };
    constexpr Case cases[] = {
        {"", "0", 0},     {"007", "7", 0},   {"9", "10", -1}, {"10", "9", 1},
        {"123", "124", -1}, {"0000000000000000000001", "2", -1},
    };
    for (const Case& c : cases) {
        const int result = zu::maildir::compareDecimal(c.a, c.b);
        // Only the sign is promised, so the result is folded to -1, 0 or 1 first: 7 gives 1 - 0 =
        // 1, and -7 gives 0 - 1 = -1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// The cut is at the first ':' and not the last, so "a:2,S:more" gives "a". A name without a colon
// is unique as a whole, and one that starts with a colon has an empty unique name.
TEST(UniqueName, IsTheFileNameUpToTheFirstColon) {
    struct Case {
        std::string_view fileName;
        std::string_view unique;
    };
    constexpr Case cases[] = {
        {"1700000000.M1P2Q3.host:2,S", "1700000000.M1P2Q3.host"},
        {"1700000000.M1P2Q3.host", "1700000000.M1P2Q3.host"},
        {"a:2,S:more", "a"},
        {"a:", "a"},
        {":2,S", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uniqueName(c.fileName), c.unique) << c.fileName;
        // A listing's entry keeps the length of its unique name.
        EXPECT_EQ(zu::maildir::StoredMessage(c.fileName, zu::maildir::Subdir::seen).unique(),
                  c.unique)
            << c.fileName;
    }
}

// No file system gives names this long, but an entry made with one still
// answers its whole unique name, on either side of the longest length the
// entry keeps.
TEST(UniqueName, OfAnEntryWithALongName) {
    // The lengths lie on both sides of 65535, the largest 16-bit value. A length simply cut to 16
    // bits would turn 65536 into 0 and 70000 into 4464, and the unique name would come out short.
    for (const std::size_t length : {65534U, 65535U, 65536U, 70000U}) {
        SCOPED_TRACE(length);
        const std::string name = std::string(length, 'x') + ":2,S";
        const zu::maildir::StoredMessage entry(name, zu::maildir::Subdir::seen);
        EXPECT_EQ(entry.unique(), std::string_view(name).substr(0, length));
        EXPECT_EQ(entry.fileName(), name);
    }
}

// The info part keeps its colon and is returned whatever follows it. Flags are read only after
// exactly ":2,", so ":1,experimental" and ":2S" have an info part but no flags. They run to the
// end of the name, a second colon included: "S:more".
TEST(InfoPart, IsFromTheFirstColonOnAndFlagsFollowTwoComma) {
    struct Case {
        std::string_view fileName;
        std::string_view info;
        std::string_view flags;
    };
    constexpr Case cases[] = {
        {"1.a:2,FRS", ":2,FRS", "FRS"},
        {"1.a:2,", ":2,", ""},
        {"1.a", "", ""},
        {"1.a:1,experimental", ":1,experimental", ""},
        {"1.a:2S", ":2S", ""},
        {"1.a:2,S:more", ":2,S:more", "S:more"},
        {":2,S", ":2,S", "S"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zu::maildir::infoPart(c.fileName), c.info) << c.fileName;
        EXPECT_EQ(zu::maildir::flagsOf(c.fileName), c.flags) << c.fileName;
    }
}

}  // namespace
