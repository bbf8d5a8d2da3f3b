// What a flags argument asks for, and what a change of flags makes of the
// flags part of a file name.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "external/mailbox.h"
#include "maildir/filename.h"

namespace {

// Plain letters arrive in exact and leave change unset; signed groups fill change and leave exact
// empty. Groups of one sign are joined in the order given, so "+S+T-a-b" adds "ST" and removes
// "ab".
TEST(FlagsArgument, PlainLettersSetAndSignedGroupsChange) {
    struct Case {
        std::string_view argument;
        bool change;
        std::string_view exact;
        std::string_view added;
        std::string_view removed;
    };
    // An empty argument is valid and asks for no flags at all, which is not the same as asking for
    // no change. Repeated letters are passed on as they are, and "seen" is read as four letters,
    // not as a word.
    constexpr Case cases[] = {
        {"", false, "", "", ""},
        {"S", false, "S", "", ""},
        {"TSRaS", false, "TSRaS", "", ""},
        {"seen", false, "seen", "", ""},
        {"+S", true, "", "S", ""},
        {"-a", true, "", "", "a"},
        {"+S-T", true, "", "S", "T"},
        {"+ST-a", true, "", "ST", "a"},
        {"-a+S", true, "", "S", "a"},
        {"+S+T-a-b", true, "", "ST", "ab"},
        {"+SS", true, "", "SS", ""},
        {"-DFPRSTaz", true, "", "", "DFPRSTaz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + std::string(c.argument) + "'");
        const zu::Result<zu::FlagsArgument> read = zu::readFlagsArgument(c.argument);
        // This has to stop the row on failure, since the lines below reach into the value. The
        // same holds for the check of change before its two groups are read.
        ASSERT_TRUE(read) << read.failure().text();
        EXPECT_EQ(read->exact, c.exact);
        ASSERT_EQ(read->change.has_value(), c.change);
        if (c.change) {
            EXPECT_EQ(read->change->added, c.added);
            EXPECT_EQ(read->change->removed, c.removed);
        }
    }
}

// Spaces and commas do not separate groups; they are refused like any other character that is not
// a flag. A sign needs a letter before the next sign or the end, so "+-S" is blamed on its '+',
// and "+S-" on its '-'.
TEST(FlagsArgument, WhatIsWrongIsSaid) {
    struct Case {
        std::string_view argument;
        std::string_view why;
    };
    constexpr std::string_view notAFlag = "holds a letter that is not a flag";
    constexpr Case cases[] = {
        {"+", "has a + without a letter after it"},
        {"-", "has a - without a letter after it"},
        {"+S-", "has a - without a letter after it"},
        {"+-S", "has a + without a letter after it"},
        {"++S", "has a + without a letter after it"},
        {"-a+", "has a + without a letter after it"},
        {"S+T", "mixes plain letters"},
        {"S-", "mixes plain letters"},
        {"aS-T", "mixes plain letters"},
        {"+S T", notAFlag},
        {"+S -T", notAFlag},
        {"+ S", notAFlag},
        {" +S", notAFlag},
        {"+X", notAFlag},
        {"-S\xff", notAFlag},
        {"+S,", notAFlag},
        {"SX", notAFlag},
        {"+S-S", "both adds and removes S"},
        {"-ab+Sb", "both adds and removes b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + std::string(c.argument) + "'");
        const zu::Result<zu::FlagsArgument> read = zu::readFlagsArgument(c.argument);
        ASSERT_FALSE(read);
        const std::string text = read.failure().text();
        // Searching backwards from position 0 can match only at the very start, so this checks
        // that the message opens with the quoted argument, byte for byte as given, even for the
        // row holding a 0xff byte.
        EXPECT_EQ(text.rfind(std::string("'") + std::string(c.argument) + "' ", 0), 0u) << text;
        EXPECT_NE(text.find(c.why), std::string::npos) << text;
    }
}

// The result comes out in byte order with each letter once, whatever the order or repeats in the
// name. Starting from "Sab", adding c and removing a leaves "Sbc". Adding a letter already there
// or removing one that is absent changes nothing.
TEST(ChangedFlags, AddAndRemoveLettersOfTheNameAsItIs) {
    struct Case {
        std::string_view flags;
        std::string_view added;
        std::string_view removed;
        std::string_view becomes;
        bool sameLetters;
    };
    constexpr Case cases[] = {
        {"", "S", "", "S", false},
        {"RS", "S", "", "RS", true},
        {"SR", "", "", "RS", true},
        {"RSS", "S", "T", "RS", true},
        {"S", "", "S", "", false},
        {"RS", "T", "R", "ST", false},
        {"FS", "a", "", "FSa", false},
        {"Sab", "c", "a", "Sbc", false},
        // Letters this package does not set are another program's: kept.
        {"SZ", "R", "", "RSZ", false},
        {"S%", "", "S", "%", false},
        // Added and removed: it goes (the argument refuses both).
        {"S", "S", "S", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.flags) + " +" + std::string(c.added) + " -" +
                     std::string(c.removed));
        const std::string becomes = zu::maildir::changedFlags(c.flags, c.added, c.removed);
        EXPECT_EQ(becomes, c.becomes);
        // The comparison is between sets of letters, not texts: "SR" becomes "RS" and "RSS"
        // becomes "RS", yet both count as the same letters.
        EXPECT_EQ(zu::maildir::sameLetters(c.flags, becomes), c.sameLetters);
    }
}

}  // namespace
