// Folder names in IMAP's modified UTF-7, judged as an IMAP server decodes
// them, and UTF-8 names written in it.
#include <gtest/gtest.h>

#include <string>

#include "maildir/imap_names.h"

namespace {

using zu::maildir::modifiedUtf7Fault;
using zu::maildir::toModifiedUtf7;

// An empty answer means the name is valid. "&-" is a literal '&', so it may stand directly before
// an encoded sequence, as in "&-&AOQ-".
TEST(ImapNamesTest, ValidNames) {
    for (const char* name : {"Sent", "Lists.rexx", "a b", "R&-D", "&-", "Entw&APw-rfe",
                             "Caf&AOk-", "&ZeVnLIqe-", "&2D3eAA-", "A&AOQ-B&AOQ-", "&-&AOQ-"}) {
        EXPECT_EQ(modifiedUtf7Fault(name), "") << name;
    }
}

TEST(ImapNamesTest, InvalidNamesSayWhy) {
    struct Case {
        std::string name;
        const char* fault;
    };
    // The encoded text is made of 16-bit units. "AO" carries 12 bits, one whole byte, so a unit is
    // left incomplete. Half of a surrogate pair is refused whichever half it is, and a printable
    // ASCII character must be written as itself.
    const Case cases[] = {
        {"Entw\xc3\xbcrfe", "printable ASCII"},
        {"tab\there", "printable ASCII"},
        {"R&D", "not closed"},
        {"Caf&AOk", "not closed"},
        {"&", "not closed"},
        {"Caf&AO!-", "not modified base64"},
        {"A&AGE-", "encodes a printable ASCII"},
        {"A&AAA-", "encodes a NUL"},
        {"A&AO-", "odd number"},
        {"A&2D0-", "surrogate"},
        {"A&3gA-", "surrogate"},
        {"A&AOQ-&AOQ-", "two '&' sequences"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(modifiedUtf7Fault(c.name).find(c.fault), std::string::npos)
            << c.name << ": " << modifiedUtf7Fault(c.name);
    }
}

// Each result is also given to the validity check, so the writer and the judge have to agree.
TEST(ImapNamesTest, Utf8IsWrittenAsModifiedUtf7) {
    const std::pair<std::string, std::string> cases[] = {
        {"Sent", "Sent"},
        {"R&D", "R&-D"},
        {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
        {"Caf\xc3\xa9", "Caf&AOk-"},
        {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "&ZeVnLIqe-"},
        {"\xf0\x9f\x98\x80", "&2D3eAA-"},
    };
    for (const auto& [utf8, encoded] : cases) {
        EXPECT_EQ(toModifiedUtf7(utf8), encoded) << utf8;
        EXPECT_EQ(modifiedUtf7Fault(encoded), "") << encoded;
    }
    // These are not UTF-8: a sequence cut short, a wrong second byte, an encoded surrogate and an
    // overlong '/'. Each gives no name at all, not a partly converted one.
    for (const char* invalid : {"\xc3", "\xc3(", "\xed\xa0\x80", "\xc0\xaf"}) {
        EXPECT_EQ(toModifiedUtf7(invalid), std::nullopt) << invalid;
    }
}

}  // namespace
