// Mailbox names: which directory a name stands for, and which names are
// refused.
#include "maildir/folder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace std::string_view_literals;

// The directory is the full path expected for the name, not just the part added to the access
// path.
struct NameCase {
    std::string_view name;
    std::optional<std::string_view> directory;  // nothing: refused
};

// The Maildir itself. A folder's directory is this path, a '/', a '.' and the folder's name.
constexpr std::string_view access = "/home/ann/Maildir";

// INBOX in any case, and the empty name, stand for the Maildir itself. One leading "INBOX." in any
// case is dropped, and only one: "INBOX.INBOX" leads to ".INBOX". "INBOXES" has no '.' after the
// prefix and stays whole. Other names keep their case, so "Sent" and "sent" are two directories.
// The NUL row needs its sv suffix, without which the view would end at the NUL and hold the
// acceptable name "nul".
const NameCase nameCases[] = {
    {"INBOX", "/home/ann/Maildir"},
    {"inbox", "/home/ann/Maildir"},
    {"InBoX", "/home/ann/Maildir"},
    {"", "/home/ann/Maildir"},
    {"Sent", "/home/ann/Maildir/.Sent"},
    {"INBOX.Sent", "/home/ann/Maildir/.Sent"},
    {"inbox.Sent", "/home/ann/Maildir/.Sent"},
    {"Inbox.Sent", "/home/ann/Maildir/.Sent"},
    {"Lists.rexx", "/home/ann/Maildir/.Lists.rexx"},
    {"INBOX.Lists.rexx", "/home/ann/Maildir/.Lists.rexx"},
    {"INBOX.INBOX", "/home/ann/Maildir/.INBOX"},
    {"INBOX.inbox.x", "/home/ann/Maildir/.inbox.x"},
    {"INBOXES", "/home/ann/Maildir/.INBOXES"},
    {"sent", "/home/ann/Maildir/.sent"},
    {"Entw\xc3\xbcrfe", "/home/ann/Maildir/.Entw\xc3\xbcrfe"},
    {"with space", "/home/ann/Maildir/.with space"},
    {"a/b", std::nullopt},
    {"/etc", std::nullopt},
    {"INBOX/x", std::nullopt},
    {"tab\there", std::nullopt},
    {"line\nbreak", std::nullopt},
    {"\x1f", std::nullopt},
    {"del\x7f", std::nullopt},
    {"nul\0inside"sv, std::nullopt},
    {".Sent", std::nullopt},
    {"Sent.", std::nullopt},
    {".", std::nullopt},
    {"..", std::nullopt},
    {"a..b", std::nullopt},
    {"INBOX..Sent", std::nullopt},
    {"INBOX.", std::nullopt},
    {"inbox.", std::nullopt},
    {"INBOX.Sent.", std::nullopt},
};

// Three functions judge each name and must agree: a directory is given exactly when the name is
// acceptable and its refusal is empty.
TEST(MailboxName, NamesTheMaildirOrAFolderOrIsRefused) {
    for (const NameCase& c : nameCases) {
        SCOPED_TRACE(std::string(c.name));
        const std::optional<std::string> directory = zu::maildir::mailboxDirectory(c.name, access);
        // Once both sides are known to agree, a directory that was returned means the row has one
        // too, so reading it below is sound.
        ASSERT_EQ(directory.has_value(), c.directory.has_value());
        if (directory) {
            EXPECT_EQ(*directory, *c.directory);
        }
        EXPECT_EQ(zu::maildir::isAcceptableMailboxName(c.name), c.directory.has_value());
        // A refusal always says why; an acceptable name has nothing to say.
        EXPECT_EQ(zu::maildir::mailboxNameRefusal(c.name).empty(), c.directory.has_value());
    }
}

// The refusal names the name as given, control characters shown as '?', so
// that it can be printed as it is.
TEST(MailboxName, RefusalSaysWhatIsWrong) {
    struct Case {
        std::string_view name;
        std::string_view refusal;
    };
    // The message quotes the whole name, its INBOX prefix included. A NUL inside is shown as '?'
    // and does not cut the text short.
    const Case cases[] = {
        {"a/b", "the mailbox name 'a/b' holds a '/'"},
        {".Sent", "the mailbox name '.Sent' starts with a '.'"},
        {"INBOX.", "the mailbox name 'INBOX.' ends with a '.'"},
        {"a..b", "the mailbox name 'a..b' holds '..'"},
        {"line\nbreak", "the mailbox name 'line?break' holds a control character"},
        {"nul\0x"sv, "the mailbox name 'nul?x' holds a control character"},
        {"del\x7f", "the mailbox name 'del?' holds a control character"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zu::maildir::mailboxNameRefusal(c.name), c.refusal);
    }
}

// Without an access path no name has a directory, not even INBOX. Joined in the usual way, an
// empty path and "Sent" would give "/.Sent", a directory at the root.
TEST(MailboxName, EmptyAccessIsRefused) {
    EXPECT_FALSE(zu::maildir::mailboxDirectory("INBOX", ""));
    EXPECT_FALSE(zu::maildir::mailboxDirectory("", ""));
    EXPECT_FALSE(zu::maildir::mailboxDirectory("Sent", ""));
}

// The slash is added only where the access path does not already end in one, which also keeps the
// root directory from giving "//.Sent".
TEST(MailboxName, FolderOfAnAccessEndingInSlashHasOneSlash) {
    EXPECT_EQ(zu::maildir::mailboxDirectory("Sent", "/home/ann/Maildir/"),
              "/home/ann/Maildir/.Sent");
    EXPECT_EQ(zu::maildir::mailboxDirectory("Sent", "/"), "/.Sent");
}

}  // namespace
