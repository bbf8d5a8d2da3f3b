// zu::Mailbox over real Maildirs: opening, numbering, finding a message by
// number or identifier, and what each operation on it does while other
// programs work on the Maildir.
#include "external/mailbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "maildir/filename.h"
#include "maildir/listing_cache.h"
#include "maildir_fixture.h"

namespace {

namespace fs = store_test::fs;
using store_test::pathString;
using zu::MessageRef;
using zu::NameString;

// Adds nothing to the shared fixture; it gives the tests here their suite name. The members
// maildir_ and scratch_ are inherited, and maildir_ lies directly under the scratch directory,
// which several tests rely on when they place things beside the Maildir.
class MailboxTest : public store_test::MaildirTest {};

// ---- open ----------------------------------------------------------------

TEST_F(MailboxTest, OpenCreatesNothing) {
    // Both passes use the same Maildir, so the order matters: tmp/ is there for the first pass and
    // taken away for the second. fs::remove() deletes a directory only when it is empty, so it
    // would throw if the first pass had left anything in tmp/.
    for (const bool withTmp : {true, false}) {
        SCOPED_TRACE(withTmp ? "with tmp/" : "without tmp/");
        if (!withTmp) {
            fs::remove(maildir_ / "tmp");
        }
        deliver("new/1.a");
        deliver("cur/2.b:2,S");
        // The snapshot covers the whole scratch directory, not only the Maildir, so an entry
        // created beside the Maildir would be noticed too.
        const store_test::TreeSnapshot before = store_test::snapshotTree(scratch_.path());
        zu::Mailbox mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        EXPECT_EQ(mailbox.count(), 2);
        // The second message is listed as "2.b" although its file is "2.b:2,S": the identifier
        // ends before the colon, so flags are no part of it.
        EXPECT_EQ(uniquesOf(mailbox), (std::vector<std::string>{"1.a", "2.b"}));
        EXPECT_TRUE(mailbox.close());
        zu::MailboxForDelivery forDelivery;
        ASSERT_TRUE(openInbox(forDelivery));
        EXPECT_TRUE(forDelivery.close());
        EXPECT_EQ(store_test::snapshotTree(scratch_.path()), before);
    }
}

// One way to make open() fail. Each row starts from a sound Maildir that spoil then damages; name
// and emptyAccess have defaults, so rows that only damage directories can leave them out.
struct OpenFailure {
    const char* what;
    std::function<void(const fs::path& maildir)> spoil;
    const char* name = "INBOX";
    bool emptyAccess = false;
};

TEST_F(MailboxTest, OpenFailsAndCreatesNothing) {
    const OpenFailure failures[] = {
        {"cur/ missing", [](const fs::path& m) { fs::remove_all(m / "cur"); }},
        {"new/ missing", [](const fs::path& m) { fs::remove_all(m / "new"); }},
        {"cur/ and new/ missing, tmp/ there",
         [](const fs::path& m) {
             // tmp/ stays behind here, so the row shows that tmp/ alone does not make a directory
             // pass as a Maildir.
             fs::remove_all(m / "cur");
             fs::remove_all(m / "new");
         }},
        {"cur is a file",
         [](const fs::path& m) {
             // Plain remove() is enough because cur/ is empty at this point. The rows that replace
             // new/ need remove_all(), since the message 1.a has already been written there and
             // remove() refuses a directory with entries.
             fs::remove(m / "cur");
             store_test::writeFile(m / "cur", "");
         }},
        {"new is a file",
         [](const fs::path& m) {
             fs::remove_all(m / "new");
             store_test::writeFile(m / "new", "");
         }},
        {"new is a dangling link",
         [](const fs::path& m) {
             // The relative target "nowhere" is resolved inside the Maildir, where no such entry
             // exists, so the link leads to nothing.
             fs::remove_all(m / "new");
             fs::create_symlink("nowhere", m / "new");
         }},
        {"the path does not exist", [](const fs::path& m) { fs::remove_all(m); }},
        {"the path is a file",
         [](const fs::path& m) {
             fs::remove_all(m);
             store_test::writeFile(m, "not a Maildir\n");
         }},
        {"the folder does not exist", [](const fs::path&) {}, "Sent"},
        {"the folder lacks cur/",
         [](const fs::path& m) { fs::create_directories(m / ".Sent/new"); }, "INBOX.Sent"},
        {"the name is refused",
         [](const fs::path& m) { store_test::makeMaildir(m / ".Sent."); }, "Sent."},
        {"the name reaches outside",
         [](const fs::path& m) { store_test::makeMaildir(m.parent_path() / "Other"); }, "../Other"},
        {"empty access", [](const fs::path&) {}, "INBOX", true},
    };
    for (const OpenFailure& failure : failures) {
        SCOPED_TRACE(failure.what);
        // The previous row may have left a damaged Maildir, a plain file or nothing at all at this
        // path. remove_all() copes with all three, so every row starts from the same state.
        fs::remove_all(maildir_);
        store_test::makeMaildir(maildir_);
        store_test::writeFile(maildir_ / "new/1.a", "x\n");
        failure.spoil(maildir_);
        // Taken after spoil has run, so the damage belongs to the starting state and only what the
        // calls below change can make a difference.
        const store_test::TreeSnapshot before = store_test::snapshotTree(scratch_.path());
        // In the empty-access row the Maildir itself is intact and the name is valid, which leaves
        // the access value as the only reason to fail.
        const zu::PathString access = failure.emptyAccess ? zu::PathString() : pathString(maildir_);
        const fs::path source = scratch_.path() / "mail.eml";

        zu::MailboxForDelivery forDelivery;
        const zu::Done openedForDelivery = forDelivery.open(NameString(failure.name), access);
        ASSERT_FALSE(openedForDelivery);
        EXPECT_FALSE(openedForDelivery.failure().text().empty());
        // With no folder open there is nowhere to store, so store() has to report failure. The
        // snapshot comparison further down shows that it also wrote nothing.
        EXPECT_FALSE(forDelivery.store(pathString(maildir_ / "new/1.a")));

        zu::Mailbox mailbox;
        const zu::Done opened = mailbox.open(NameString(failure.name), access);
        ASSERT_FALSE(opened);
        EXPECT_FALSE(opened.failure().text().empty());
        EXPECT_EQ(mailbox.count(), 0);
        EXPECT_FALSE(mailbox.find(1));
        EXPECT_FALSE(mailbox.find(NameString("1.a")));
        // close() answers for an open that succeeded. After a failed open there is none to end, so
        // it reports failure, just as a second close() does.
        EXPECT_FALSE(mailbox.close());
        EXPECT_EQ(store_test::snapshotTree(scratch_.path()), before);
        // The "reaches outside" row puts this Maildir beside maildir_, where rebuilding maildir_
        // does not touch it. It is removed only after the snapshots are compared, since it is part
        // of both.
        fs::remove_all(scratch_.path() / "Other");
    }
}

// Procedures show these to their users (ZuMailError).
TEST_F(MailboxTest, FailedOpenSaysWhy) {
    // Pairs a damage and a mailbox name with the exact text expected. The text is compared as a
    // whole, so any change in the wording of these failures has to be made here as well.
    struct Case {
        const char* what;
        std::function<void(const fs::path& maildir)> spoil;
        const char* name;
        std::string why;
    };
    // The failures name full paths, so the expected texts are built from the Maildir's path at run
    // time.
    const std::string m = maildir_.string();
    // Two rows show more than their label. For a folder that does not exist the text names new/,
    // although cur/ is absent too, so new/ is the one reported first. The tab in "a\tb" comes out
    // as '?', which keeps control characters from the name out of the text shown to users.
    const Case cases[] = {
        {"cur/ missing", [](const fs::path& d) { fs::remove(d / "cur"); }, "INBOX",
         "cannot open " + m + "/cur: No such file or directory"},
        {"new is a link",
         [](const fs::path& d) {
             // The real directory is kept under another name and the link leads to it, so nothing
             // is absent or unreadable. open() must refuse because new is a link, not because its
             // target cannot be used.
             fs::rename(d / "new", d / "real-new");
             fs::create_symlink("real-new", d / "new");
         },
         "INBOX", "refusing the link " + m + "/new"},
        {"a folder that does not exist", [](const fs::path&) {}, "Sent",
         "cannot open " + m + "/.Sent/new: No such file or directory"},
        {"a name ending in a dot", [](const fs::path&) {}, "INBOX.",
         "the mailbox name 'INBOX.' ends with a '.'"},
        {"a name with a control character", [](const fs::path&) {}, "a\tb",
         "the mailbox name 'a?b' holds a control character"},
        {"a name with a slash", [](const fs::path&) {}, "a/b",
         "the mailbox name 'a/b' holds a '/'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(maildir_);
        store_test::makeMaildir(maildir_);
        c.spoil(maildir_);
        zu::Mailbox mailbox;
        EXPECT_EQ(store_test::why(mailbox.open(NameString(c.name), pathString(maildir_))), c.why);
    }
    zu::Mailbox mailbox;
    // Tested apart from the table, because the loop passes the Maildir's path for each row. The
    // name INBOX is valid and the Maildir exists, so only the empty access value is left to
    // complain about.
    EXPECT_EQ(store_test::why(mailbox.open(NameString("INBOX"), zu::PathString())),
              "the access value is empty");
}

// Root reads any directory, so the unreadable cases run in a child process
// that has given root up (see runUnprivileged); the readable case beside
// them shows the child can open a Maildir at all.
TEST_F(MailboxTest, OpenNeedsReadableCurAndNew) {
    deliver("new/1.a");
    const fs::perms readable = fs::perms::all;
    // Write and search permission stay, so the directory can still be entered and its files
    // reached by name. Only listing it is denied, which is the one thing this test takes away.
    const fs::perms unreadable = fs::perms::owner_write | fs::perms::owner_exec |
                                 fs::perms::group_write | fs::perms::group_exec |
                                 fs::perms::others_write | fs::perms::others_exec;
    struct Case {
        const char* what;
        fs::perms cur;
        fs::perms fresh;
        bool opens;
    };
    const Case cases[] = {
        {"both readable", readable, readable, true},
        {"cur/ unreadable", unreadable, readable, false},
        {"new/ unreadable", readable, unreadable, false},
    };
    // The child runs as another user and must be able to pass through the Maildir to reach cur/
    // and new/. Without this the "both readable" row could fail for a reason that has nothing to
    // do with the two directories.
    fs::permissions(maildir_, readable);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(maildir_ / "cur", c.cur);
        fs::permissions(maildir_ / "new", c.fresh);
        const int opened = store_test::runUnprivileged([&] {
            zu::Mailbox mailbox;
            const bool ok = openInbox(mailbox).ok();
            // The child answers with a number because expectations that fail in another process
            // would not reach this test's result. 1 means opened, one message counted and closed;
            // 2 means opened but something after that was wrong; 0 means not opened. Rows expect 1
            // or 0, so a 2 fails any of them.
            return ok && mailbox.count() == 1 && mailbox.close() ? 1 : ok ? 2 : 0;
        });
        EXPECT_EQ(opened, c.opens ? 1 : 0);
        const int openedForDelivery = store_test::runUnprivileged([&] {
            zu::MailboxForDelivery mailbox;
            return openInbox(mailbox) ? 1 : 0;
        });
        EXPECT_EQ(openedForDelivery, c.opens ? 1 : 0);
    }
}

TEST_F(MailboxTest, OpenedForDeliveryItStoresWithoutReadingTheMessages) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    const fs::path source = scratch_.path() / "mail.eml";
    store_test::writeFile(source, "Subject: stored\n\nbody\n");

    zu::MailboxForDelivery mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_TRUE(mailbox.store(pathString(source)));
    EXPECT_TRUE(mailbox.close());

    // The stored message is checked through a separate listing open: two messages delivered above
    // plus the one stored make 3.
    zu::Mailbox listed;
    ASSERT_TRUE(openInbox(listed));
    EXPECT_EQ(listed.count(), 3);
    EXPECT_TRUE(listed.close());
}

TEST_F(MailboxTest, FolderNamesOpenTheMaildirPlusPlusFolder) {
    deliver("new/1.inbox");
    store_test::makeMaildir(maildir_ / ".Sent");
    deliver(".Sent/cur/1.sent:2,S");
    deliver(".Sent/new/2.sent");
    // A folder that is itself called INBOX shows that the leading "INBOX." is taken off once only:
    // "INBOX.INBOX" leads to .INBOX with 3.inner, while plain "INBOX" remains the Maildir itself.
    store_test::makeMaildir(maildir_ / ".INBOX");
    deliver(".INBOX/new/3.inner");
    struct Case {
        const char* name;
        std::vector<std::string> uniques;
    };
    // The name INBOX is matched without regard to case, alone or as a prefix, and an empty name
    // means the same as INBOX. So "iNbOx.Sent", "INBOX.Sent" and "Sent" all lead to the directory
    // .Sent.
    const Case cases[] = {
        {"INBOX", {"1.inbox"}},
        {"inbox", {"1.inbox"}},
        {"", {"1.inbox"}},
        {"Sent", {"1.sent", "2.sent"}},
        {"INBOX.Sent", {"1.sent", "2.sent"}},
        {"iNbOx.Sent", {"1.sent", "2.sent"}},
        {"INBOX.INBOX", {"3.inner"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zu::Mailbox mailbox;
        ASSERT_TRUE(mailbox.open(NameString(c.name), pathString(maildir_)));
        EXPECT_EQ(uniquesOf(mailbox), c.uniques);
        EXPECT_TRUE(mailbox.close());
    }
}

// Shared folders often are links; only new/, cur/ and tmp/ inside must not be.
TEST_F(MailboxTest, TheMaildirPathAndAFolderMayBeLinks) {
    deliver("new/1.inbox", "inbox\n");
    const fs::path shared = scratch_.path() / "shared";
    store_test::makeMaildir(shared);
    store_test::writeFile(shared / "cur/1.shared:2,S", "shared\n");
    fs::create_symlink(shared, maildir_ / ".Shared");
    fs::create_symlink(maildir_, scratch_.path() / "link-to-Maildir");
    const fs::path source = scratch_.path() / "mail.eml";
    store_test::writeFile(source, "stored\n");
    struct Case {
        const char* name;
        fs::path access;
        std::string firstMessage;
        // The real directory behind the links, where a stored message has to arrive whichever way
        // the folder was reached.
        fs::path storedInto;
    };
    const Case cases[] = {
        {"INBOX", scratch_.path() / "link-to-Maildir", "inbox\n", maildir_ / "new"},
        {"Shared", maildir_, "shared\n", shared / "new"},
        {"Shared", scratch_.path() / "link-to-Maildir", "shared\n", shared / "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.access.string() + " " + c.name);
        zu::Mailbox mailbox;
        const zu::Done opened = mailbox.open(NameString(c.name), pathString(c.access));
        ASSERT_TRUE(opened) << store_test::why(opened);
        EXPECT_EQ(contentOf(mailbox, 1), c.firstMessage);
        EXPECT_TRUE(mailbox.close());

        // Compared with the count before, not with a fixed number, because rows share directories:
        // the second row takes shared/new from 0 entries to 1, the third from 1 to 2. The message
        // stored by the second row must also sort after 1.shared, or number 1 would no longer be
        // the expected message in the third.
        const std::size_t before = store_test::entriesOf(c.storedInto).size();
        zu::MailboxForDelivery forDelivery;
        ASSERT_TRUE(forDelivery.open(NameString(c.name), pathString(c.access)));
        const zu::Done stored = forDelivery.store(pathString(source));
        EXPECT_TRUE(stored) << store_test::why(stored);
        EXPECT_TRUE(forDelivery.close());
        EXPECT_EQ(store_test::entriesOf(c.storedInto).size(), before + 1);
    }
}

// A user who makes cur a link to a directory only root may read must not
// have a procedure run by root list, copy out and delete its files.
TEST_F(MailboxTest, LinksAtNewOrCurFailOpen) {
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    store_test::writeFile(elsewhere / "1.secret", "secret\n");
    for (const char* subdir : {"new", "cur"}) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(subdir) + (dangling ? " dangling" : " to a directory"));
            fs::remove_all(maildir_);
            store_test::makeMaildir(maildir_);
            fs::remove(maildir_ / subdir);
            // A dangling link would fail in any case for want of a target. The other variant leads
            // to a directory that can be listed and holds a file, so there the refusal has to come
            // from the entry being a link.
            const fs::path target = dangling ? scratch_.path() / "nowhere" : elsewhere;
            fs::create_symlink(target, maildir_ / subdir);
            const store_test::TreeSnapshot before = store_test::snapshotTree(scratch_.path());

            zu::Mailbox mailbox;
            const zu::Done opened = openInbox(mailbox);
            ASSERT_FALSE(opened);
            // The text has to name the entry at fault, new or cur, since the user must know which
            // of the two to put right.
            EXPECT_NE(opened.failure().text().find((maildir_ / subdir).string()),
                      std::string::npos)
                << opened.failure().text();
            EXPECT_FALSE(mailbox.find(1));
            zu::MailboxForDelivery forDelivery;
            EXPECT_FALSE(openInbox(forDelivery));
            EXPECT_FALSE(forDelivery.store(pathString(elsewhere / "1.secret")));
            EXPECT_EQ(store_test::snapshotTree(scratch_.path()), before);
        }
    }
}

TEST_F(MailboxTest, FailedOpenLeavesNothingOfAnEarlierOpen) {
    deliver("new/1.a");
    deliver("new/2.b");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_EQ(mailbox.count(), 2);
    // Number and identifier lookups both work before the failing open, so their failure afterwards
    // shows that the earlier listing was dropped and was not simply never there.
    ASSERT_TRUE(mailbox.find(NameString("1.a")));

    // Opens again without a close() in between. The failed attempt must end the earlier open as
    // well, or callers would go on working in a mailbox they did not ask for.
    EXPECT_FALSE(mailbox.open(NameString("Missing"), pathString(maildir_)));
    EXPECT_EQ(mailbox.count(), 0);
    EXPECT_FALSE(mailbox.find(1));
    EXPECT_FALSE(mailbox.find(NameString("1.a")));
    EXPECT_FALSE(mailbox.close());
}

// ---- numbering -------------------------------------------------------------

TEST_F(MailboxTest, NumbersNewAndCurTogetherInDeliveryOrder) {
    // Directory order, byte order and delivery order all differ.
    deliver("cur/1700000000.M20P1Q1.h:2,S");
    deliver("new/1700000000.M3P1Q2.h");
    deliver("cur/999999999.M1P1Q1.h:2,RS");
    deliver("new/0000000005.x");
    deliver("new/1700000001.M0P1Q1.h");
    deliver("cur/1700000000.M4P1Q2.h:2,S");
    // This hidden file, the link and the directory below are not messages. Of the nine entries in
    // new/ and cur/ only six are counted, and the three others take no number.
    deliver("new/.hidden");
    // The target is a real message in the same directory, so the link is passed over for being a
    // link and not for leading nowhere. Following it would count that message twice.
    fs::create_symlink("1700000001.M0P1Q1.h", maildir_ / "new/1700000002.link");
    fs::create_directory(maildir_ / "cur/1700000003.directory");

    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.count(), 6);
    // The leading number is compared by value: 5, 999999999, 1700000000, 1700000001. Compared as
    // text, 999999999 would come last. Within 1700000000 the number after M decides, also by
    // value: 3, 4, 20, where text order would put M20 first. Whether a file lies in new/ or cur/
    // plays no part.
    EXPECT_EQ(uniquesOf(mailbox), (std::vector<std::string>{
                                      "0000000005.x", "999999999.M1P1Q1.h", "1700000000.M3P1Q2.h",
                                      "1700000000.M4P1Q2.h", "1700000000.M20P1Q1.h",
                                      "1700000001.M0P1Q1.h"}));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, NumbersStayFixedWhileOpen) {
    deliver("new/2.b", "b\n");
    deliver("new/3.c", "c\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // This name would sort before both others. If the listing were read again during the open, it
    // would become number 1 and push the rest along, so that a number used by a caller would
    // suddenly mean another message.
    deliver("new/1.arrived-later");
    const std::optional<MessageRef> first = mailbox.find(1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(mailbox.remove(*first));
    EXPECT_EQ(mailbox.count(), 2);
    EXPECT_EQ(uniquesOf(mailbox), (std::vector<std::string>{"2.b", "3.c"}));
    // A removed message keeps its number and can still be looked up; only acting on it fails, as
    // the size() call below shows. Were the numbers closed up instead, number 2 would no longer
    // reach 3.c.
    EXPECT_EQ(mailbox.numberOf(*mailbox.find(NameString("2.b"))), 1);
    EXPECT_FALSE(mailbox.size(*first));
    EXPECT_EQ(contentOf(mailbox, 2), "c\n");
    EXPECT_FALSE(mailbox.find(3));
    EXPECT_FALSE(mailbox.find(NameString("1.arrived-later")));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, EmptyMaildirHoldsNoMessage) {
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.count(), 0);
    EXPECT_FALSE(mailbox.find(1));
    // An empty identifier is no wildcard: it matches no message, here in an empty mailbox and in a
    // later test in a filled one.
    EXPECT_FALSE(mailbox.find(NameString("")));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, OutOfRangeNumbersFindNothing) {
    deliver("new/1.a");
    deliver("new/2.b");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // With two messages the valid numbers are 1 and 2. The list takes the values just outside that
    // range and both ends of the type; INT32_MIN matters because subtracting 1 from it to get an
    // index would overflow, so the range has to be checked first.
    for (const std::int32_t n : {0, -1, 3, INT32_MIN, INT32_MAX}) {
        EXPECT_FALSE(mailbox.find(n)) << n;
    }
    EXPECT_EQ(store_test::entriesOf(maildir_ / "new"), (std::vector<std::string>{"1.a", "2.b"}));
    EXPECT_TRUE(mailbox.close());
}

// ---- lookup by identifier --------------------------------------------------

TEST_F(MailboxTest, EachIdentifierFindsItsMessage) {
    // The five names cover the forms an identifier is cut from: with flags, with no info part at
    // all, with an empty flag list (":2,"), and one that does not begin with a number. Each file
    // has its own content, which is what tells the messages apart below.
    deliver("cur/1700000000.M20P1Q1.h:2,S", "one\n");
    deliver("new/1700000000.M3P1Q2.h", "two\n");
    deliver("cur/999999999.M1P1Q1.h:2,RS", "three\n");
    deliver("new/no-digits", "four\n");
    deliver("cur/1700000001.x:2,", "five\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_EQ(mailbox.count(), 5);
    std::set<std::string> contents;
    for (std::int32_t n = 1; n <= mailbox.count(); ++n) {
        const std::string uidl(mailbox.uidl(*mailbox.find(n)));
        SCOPED_TRACE(uidl);
        const std::optional<MessageRef> found = mailbox.find(NameString(uidl));
        ASSERT_TRUE(found);
        EXPECT_EQ(mailbox.numberOf(*found), n);
        EXPECT_EQ(mailbox.uidl(*found), uidl);
        const std::optional<std::string> content = contentOf(mailbox, uidl);
        ASSERT_TRUE(content);
        EXPECT_EQ(content, contentOf(mailbox, n));
        contents.insert(*content);
    }
    // Five different contents for five identifiers mean that no two of them led to the same file,
    // which comparing identifiers alone would not show.
    EXPECT_EQ(contents, (std::set<std::string>{"one\n", "two\n", "three\n", "four\n", "five\n"}));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, IdentifierOfNoMessageFindsNothing) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // Near misses of "1.a" and "2.b": another case, one character short, a trailing space, a
    // directory in front, a bare prefix, a trailing colon. The lookup has to match the whole
    // identifier byte for byte.
    const char* const others[] = {
        "",        "3.c",      "2.b:2,S" /* the file name, not the identifier */,
        "1.A",     "1.",       "1.a ",
        "new/1.a", "2",        "2.b:",
    };
    for (const char* other : others) {
        EXPECT_FALSE(mailbox.find(NameString(other))) << "'" << other << "'";
    }
    // A real identifier is still found in the same open, so the misses above are not the result of
    // a lookup that finds nothing at all.
    EXPECT_TRUE(mailbox.find(NameString("2.b")));
    EXPECT_TRUE(mailbox.close());
}

// ---- size and content ------------------------------------------------------

TEST_F(MailboxTest, SizeIsTheFileSizeInBytes) {
    // The text has four CR LF pairs and 34 bytes. Counting line ends as one character would give
    // 30, so the size has to come from the file as it is stored.
    const std::string crlf = "Subject: a\r\n\r\nline one\r\nline two\r\n";
    deliver("new/1.empty", "");
    deliver("cur/2.crlf:2,S", crlf);
    // The length is given because the first byte is NUL; a string made from the literal alone
    // would be empty.
    deliver("new/3.binary", std::string("\0\x01\xff\r\n", 5));
    // Sparse: the sizes cost no disk space.
    deliver("new/4.beyond-32-bits", "");
    // 2^32 + 5 is 4294967301. Cut to 32 bits it would be 5, a believable size, so the exact value
    // has to be checked and not merely that it is above zero.
    fs::resize_file(maildir_ / "new/4.beyond-32-bits", (std::uintmax_t{1} << 32) + 5);
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    const std::int64_t expected[] = {0, static_cast<std::int64_t>(crlf.size()), 5,
                                     (std::int64_t{1} << 32) + 5};
    for (std::int32_t n = 1; n <= 4; ++n) {
        EXPECT_EQ(mailbox.size(*mailbox.find(n)), expected[n - 1]) << n;
    }
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, OpenFileGivesTheMessageBytesFromTheStart) {
    std::string binary;
    // Holds each byte value once, so stopping at a NUL, translating line ends or treating bytes as
    // signed text would show in the comparison.
    for (int value = 0; value < 256; ++value) {
        binary += static_cast<char>(value);
    }
    deliver("new/1.binary", binary);
    deliver("cur/2.empty:2,S", "");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // The second round reads the same messages again. Each openFile() has to start at the first
    // byte; a file position carried over from the first round would leave nothing to read.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(contentOf(mailbox, 1), binary);
        EXPECT_EQ(contentOf(mailbox, "1.binary"), binary);
        EXPECT_EQ(contentOf(mailbox, 2), "");
    }
    // For reading only: the message cannot be changed through it.
    const zu::Result<zu::OpenedMessage> opened = mailbox.openFile(*mailbox.find(1));
    ASSERT_TRUE(opened);
    // F_GETFL returns the access mode together with other status flags, so the mask is needed
    // before comparing with O_RDONLY.
    EXPECT_EQ(::fcntl(opened->file.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(mailbox.close());
}

// What a mail reader does while the mailbox is open: move a message from
// new/ to cur/ with the seen flag, then change its flags again.
TEST_F(MailboxTest, MessageRenamedByAnotherProgramKeepsItsIdentity) {
    deliver("new/1.first", "first\n");
    deliver("new/2.second", "second message\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));

    // Only the directory and the flags after the colon change from step to step; the part
    // "2.second" stays, and the mailbox recognises the message by it. The listing made at open
    // still has the file in new/, so each name here is news to it.
    const std::vector<fs::path> renames = {maildir_ / "cur/2.second:2,S",
                                           maildir_ / "cur/2.second:2,RS",
                                           maildir_ / "cur/2.second:2,FRS"};
    fs::path now = maildir_ / "new/2.second";
    for (const fs::path& next : renames) {
        SCOPED_TRACE(next.filename().string());
        fs::rename(now, next);
        now = next;
        // Both lookups are repeated after each rename. The number has to stay 2 and the identifier
        // the same, whatever the file is called by now.
        const std::optional<MessageRef> byNumber = mailbox.find(2);
        const std::optional<MessageRef> byUidl = mailbox.find(NameString("2.second"));
        ASSERT_TRUE(byNumber && byUidl);
        EXPECT_EQ(mailbox.numberOf(*byUidl), 2);
        EXPECT_EQ(mailbox.uidl(*byNumber), "2.second");
        // "second message\n" is 15 bytes long, while the other message has 6, so the size also
        // tells that the right file was measured.
        EXPECT_EQ(mailbox.size(*byNumber), 15);
        EXPECT_EQ(contentOf(mailbox, "2.second"), "second message\n");
    }
    EXPECT_EQ(contentOf(mailbox, 1), "first\n");
    EXPECT_TRUE(mailbox.close());
}

// A message is found once and acted on after: another program may rename
// its file in between.
TEST_F(MailboxTest, MessageRenamedBetweenFindAndActIsFoundAgain) {
    // An operation carried out on a message found earlier. act returns true when the operation
    // gave the right result; removes says whether the file should be gone afterwards.
    struct Act {
        const char* what;
        std::function<bool(zu::Mailbox&, MessageRef)> act;
        bool removes;
    };
    const Act acts[] = {
        {"size", [](zu::Mailbox& m, MessageRef r) { return m.size(r) == 6; }, false},
        {"openFile",
         [](zu::Mailbox& m, MessageRef r) {
             const zu::Result<zu::OpenedMessage> opened = m.openFile(r);
             return opened && store_test::readAll(opened->file.get()) == "moved\n";
         },
         false},
        {"remove", [](zu::Mailbox& m, MessageRef r) { return m.remove(r).ok(); }, true},
    };
    for (const Act& a : acts) {
        for (const bool byUidl : {false, true}) {
            SCOPED_TRACE(std::string(a.what) + (byUidl ? " by identifier" : " by number"));
            // The rows leave different things behind: after "remove" the message is gone, after
            // the others it lies in cur/. Both directories are emptied so that each pass begins
            // with just the two files delivered below.
            store_test::emptyDirectory(maildir_ / "new");
            store_test::emptyDirectory(maildir_ / "cur");
            deliver("new/1.other", "other\n");
            deliver("new/2.moved", "moved\n");
            zu::Mailbox mailbox;
            ASSERT_TRUE(openInbox(mailbox));
            const std::optional<MessageRef> message =
                byUidl ? mailbox.find(NameString("2.moved")) : mailbox.find(2);
            ASSERT_TRUE(message);
            // Renamed twice after the lookup, so neither the listed name nor the first name that
            // followed it exists any more. Trying a likely new name would not do; the message has
            // to be searched for by its unique name.
            fs::rename(maildir_ / "new/2.moved", maildir_ / "cur/2.moved:2,S");
            fs::rename(maildir_ / "cur/2.moved:2,S", maildir_ / "cur/2.moved:2,ST");
            EXPECT_TRUE(a.act(mailbox, *message));
            EXPECT_EQ(fs::exists(maildir_ / "cur/2.moved:2,ST"), !a.removes);
            EXPECT_EQ(store_test::entriesOf(maildir_ / "new"), std::vector<std::string>{"1.other"});
            EXPECT_TRUE(mailbox.close());
        }
    }
}

TEST_F(MailboxTest, DeletedByAnotherProgramIsNotFound) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    const std::optional<MessageRef> gone = mailbox.find(NameString("2.b"));
    ASSERT_TRUE(gone);
    fs::remove(maildir_ / "cur/2.b:2,S");
    // The failure has to carry both the identifier and the system's reason, so that a user can
    // tell which message is gone and why.
    const zu::Result<std::int64_t> size = mailbox.size(*gone);
    ASSERT_FALSE(size);
    EXPECT_NE(size.failure().text().find("2.b"), std::string::npos) << size.failure().text();
    EXPECT_NE(size.failure().text().find("No such file"), std::string::npos)
        << size.failure().text();
    EXPECT_FALSE(mailbox.openFile(*gone));
    EXPECT_FALSE(mailbox.remove(*gone));
    // The numbers and identifiers stay as they were at open.
    EXPECT_EQ(mailbox.uidl(*gone), "2.b");
    EXPECT_EQ(mailbox.count(), 2);
    // One lost message must not harm the rest of the open: the other one can still be measured.
    EXPECT_TRUE(mailbox.size(*mailbox.find(1)));
    EXPECT_TRUE(mailbox.close());
}

// A deleted message is told apart from a moved one as soon as one look at
// quiet directories misses it: the call does not wait out the time it may
// look for a message while the directories keep changing. The cache's clock
// here is one of the test's own, moved on by a millisecond per reading and
// set well after the deletion, so the directories are quiet for it and the
// answer does not depend on how fast the test runs.
TEST_F(MailboxTest, DeletedFromQuietDirectoriesIsAnsweredWithoutWaiting) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    store_test::TestEnvironment environment;
    // The mailbox is given a cache of its own here, driven by the test environment, because the
    // cache's clock decides whether a directory counts as quiet.
    zu::maildir::ListingCache cache(environment);
    environment.startAt(
        store_test::shifted(store_test::latestDirectoryTime(maildir_), std::chrono::hours(1)),
        std::chrono::milliseconds(1));
    zu::Mailbox mailbox(cache);
    ASSERT_TRUE(openInbox(mailbox));
    const std::optional<MessageRef> gone = mailbox.find(2);
    ASSERT_TRUE(gone);
    fs::remove(maildir_ / "cur/2.b:2,S");
    // Deleting the file has just changed the time of cur/, so the clock is set again, an hour past
    // the new latest time. With the old setting the distance would depend on how long the test had
    // run.
    environment.startAt(
        store_test::shifted(store_test::latestDirectoryTime(maildir_), std::chrono::hours(1)),
        std::chrono::milliseconds(1));
    const timespec asked = environment.now();
    EXPECT_FALSE(mailbox.size(*gone));
    const timespec answered = environment.now();
    // Each reading moves this clock on by one millisecond, so the difference counts readings, not
    // real time. Staying under 100 ms means the search gave up after a few looks; searching until
    // a time limit would push the clock much further.
    EXPECT_LT(store_test::between(asked, answered), std::chrono::milliseconds(100));
    EXPECT_TRUE(mailbox.close());
}

// Another program puts something that is not a message in a message's
// place: a directory, a link (to another message), a named pipe.
struct NotAMessage {
    const char* what;
    std::function<void(const fs::path& place)> put;
};

// The link is relative and leads to 9.target in new/, which the tests using this table deliver, so
// following it would reach a real message. Opening a pipe for reading normally waits for a writer,
// and there is none, so a blocking open would hang the test. The lambdas return nothing, as
// ASSERT_EQ requires.
const NotAMessage notMessages[] = {
    {"a directory", [](const fs::path& place) { fs::create_directory(place); }},
    {"a link to another message",
     [](const fs::path& place) { fs::create_symlink("9.target", place); }},
    {"a named pipe", [](const fs::path& place) { ASSERT_EQ(::mkfifo(place.c_str(), 0600), 0); }},
};

TEST_F(MailboxTest, ReplacedByWhatIsNotAMessageIsNeitherMeasuredNorOpened) {
    deliver("new/9.target");
    for (const NotAMessage& c : notMessages) {
        SCOPED_TRACE(c.what);
        deliver("new/1.a");
        zu::Mailbox mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        const std::optional<MessageRef> message = mailbox.find(1);
        ASSERT_TRUE(message);
        // The replacement takes exactly the name the listing holds. A lookup by name therefore
        // succeeds, and only the type of the entry shows that it is not the message.
        fs::remove(maildir_ / "new/1.a");
        c.put(maildir_ / "new/1.a");
        const store_test::TreeSnapshot before = store_test::snapshotTree(maildir_);
        EXPECT_FALSE(mailbox.size(*message));
        // A named pipe is refused at once, not waited on.
        const zu::Result<zu::OpenedMessage> opened = mailbox.openFile(*message);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.failure().text().find((maildir_ / "new/1.a").string()), std::string::npos)
            << opened.failure().text();
        EXPECT_EQ(store_test::snapshotTree(maildir_), before);
        EXPECT_TRUE(mailbox.close());
        // Removes whichever replacement is there; for the link this is the link itself and not
        // 9.target. The name must be free again for the next row's delivery.
        fs::remove(maildir_ / "new/1.a");
    }
}

// A link or a named pipe that another program put in the message's place
// is not the message: remove() fails with "not a regular file", as size()
// and openFile() do, and leaves the entry alone.
TEST_F(MailboxTest, ReplacedByWhatIsNotAMessageIsNotRemoved) {
    deliver("new/9.target");
    for (const NotAMessage& c : notMessages) {
        SCOPED_TRACE(c.what);
        deliver("new/1.a");
        zu::Mailbox mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        const std::optional<MessageRef> message = mailbox.find(1);
        ASSERT_TRUE(message);
        fs::remove(maildir_ / "new/1.a");
        c.put(maildir_ / "new/1.a");
        const store_test::TreeSnapshot before = store_test::snapshotTree(maildir_);
        // A plain unlink would fail on the directory but would succeed on the link and the pipe.
        // The type has to be looked at before anything is removed, or another program's entry
        // would be lost.
        EXPECT_FALSE(mailbox.remove(*message));
        EXPECT_EQ(store_test::snapshotTree(maildir_), before);
        EXPECT_TRUE(mailbox.close());
        fs::remove(maildir_ / "new/1.a");
    }
}

// ---- remove ----------------------------------------------------------------

TEST_F(MailboxTest, RemoveUnlinksTheFileOnce) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    const MessageRef second = *mailbox.find(2);
    EXPECT_TRUE(mailbox.remove(second));
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
    // Removing a second time is a failure, not a harmless repeat. Callers depend on this to know
    // whether it was they who removed the message.
    EXPECT_FALSE(mailbox.remove(second));
    EXPECT_FALSE(mailbox.size(second));
    EXPECT_FALSE(mailbox.openFile(second));
    EXPECT_TRUE(mailbox.remove(*mailbox.find(NameString("1.a"))));
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
    EXPECT_TRUE(mailbox.close());
}

// A removed message stays removed for this open, even when another program
// puts a file with its name back.
TEST_F(MailboxTest, RemovedMessageIsNotFoundAgainUnderItsName) {
    deliver("cur/1.a:2,S", "original\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    const MessageRef message = *mailbox.find(1);
    ASSERT_TRUE(mailbox.remove(message));
    // The file has the same unique name with other flags, which is just what a message renamed by
    // a mail reader looks like. A search by unique name would accept it, so the mailbox has to
    // remember what it removed during this open.
    deliver("cur/1.a:2,RS", "someone else's\n");
    EXPECT_FALSE(mailbox.size(message));
    EXPECT_FALSE(mailbox.openFile(message));
    EXPECT_FALSE(mailbox.remove(message));
    EXPECT_TRUE(fs::exists(maildir_ / "cur/1.a:2,RS"));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, OfTwoOpensRemovingOneMessageExactlyOneSucceeds) {
    for (const bool renamedBetween : {false, true}) {
        for (const bool byUidl : {false, true}) {
            SCOPED_TRACE(std::string(renamedBetween ? "renamed after both opened" : "as listed") +
                         (byUidl ? ", by identifier" : ", by number"));
            deliver("new/1.a");
            deliver("new/2.b");
            zu::Mailbox first;
            zu::Mailbox second;
            ASSERT_TRUE(openInbox(first));
            ASSERT_TRUE(openInbox(second));
            // Renamed after both mailboxes were opened, so both hold an outdated name. The first
            // has to search for the file before removing it, and the second must not take the
            // first one's success for its own.
            if (renamedBetween) {
                fs::rename(maildir_ / "new/1.a", maildir_ / "cur/1.a:2,S");
            }
            // The result of find() is used unchecked because the lookup works on the numbering
            // fixed at open: the second mailbox still finds the message after the first has
            // removed it. Only remove() then tells them apart.
            const auto target = [&](zu::Mailbox& mailbox) {
                return byUidl ? *mailbox.find(NameString("1.a")) : *mailbox.find(1);
            };
            const bool firstRemoved = first.remove(target(first)).ok();
            const bool secondRemoved = second.remove(target(second)).ok();
            // Of two bools that differ, exactly one is true. This rules out both removals
            // succeeding as well as both failing.
            EXPECT_NE(firstRemoved, secondRemoved);
            EXPECT_TRUE(first.close());
            EXPECT_TRUE(second.close());
            EXPECT_EQ(store_test::entriesOf(maildir_ / "new"), std::vector<std::string>{"2.b"});
            EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
            store_test::emptyDirectory(maildir_ / "new");
        }
    }
}

// Interpreter threads running the same procedure: of all the opens that
// remove one message, exactly one succeeds.
TEST_F(MailboxTest, ThreadsRemovingOneMessageExactlyOneSucceeds) {
    constexpr int threadCount = 4;
    // Which thread gets there first is a matter of chance, so the race is run 20 times to meet
    // more of the possible orders.
    for (int round = 0; round < 20; ++round) {
        deliver("new/1.a");
        deliver("cur/2.b:2,S");
        std::atomic<int> removed{0};
        std::atomic<int> wrong{0};
        std::atomic<int> opened{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&] {
                zu::Mailbox mailbox;
                const std::optional<MessageRef> message =
                    openInbox(mailbox) ? mailbox.find(NameString("2.b")) : std::nullopt;
                // All have found the message before any removes it.
                ++opened;
                // All four threads wait here for each other. The counter goes up before the lookup
                // result is checked, so a thread whose open failed still lets the others go on;
                // returning first would leave them spinning for ever.
                while (opened < threadCount) {
                    std::this_thread::yield();
                }
                if (!message) {
                    ++wrong;
                    return;
                }
                if (mailbox.remove(*message)) {
                    ++removed;
                }
                if (!mailbox.close()) {
                    ++wrong;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // Checked after the join, when the counters can no longer change. The threads only count,
        // and the test alone judges.
        EXPECT_EQ(removed.load(), 1) << "round " << round;
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        EXPECT_EQ(store_test::entriesOf(maildir_ / "new"), std::vector<std::string>{"1.a"});
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
        store_test::emptyDirectory(maildir_ / "new");
    }
}

// ---- two files with one unique name -------------------------------------

// All twins but one get fresh unique names by renames that replace nothing:
// the one in cur/ with the most flags keeps the name. Every identifier then
// reaches its own message, and no byte of any file changes.
TEST_F(MailboxTest, TwinsAreRenamedApart) {
    // The files to deliver under one unique name, and the one among them that has to keep that
    // name.
    struct Case {
        const char* what;
        std::vector<std::string> twins;  // "new/..." or "cur/...", delivered in this order
        std::string keeper;
    };
    // The rows show the order of preference. A file in cur/ wins over one in new/, whichever came
    // first. Within a directory more flags win: FS with two over S with one, FRS over an empty
    // list. With as many flags on both sides, FS is kept over RS. If all lie in new/, the flags
    // decide there.
    const Case cases[] = {
        {"new/ and cur/", {"new/5.dup", "cur/5.dup:2,S"}, "cur/5.dup:2,S"},
        {"cur/ and new/, the seen one first", {"cur/5.dup:2,S", "new/5.dup"}, "cur/5.dup:2,S"},
        {"two in cur/ with different flags", {"cur/5.dup:2,S", "cur/5.dup:2,FS"}, "cur/5.dup:2,FS"},
        {"two in cur/, as many flags", {"cur/5.dup:2,RS", "cur/5.dup:2,FS"}, "cur/5.dup:2,FS"},
        {"two in new/", {"new/5.dup", "new/5.dup:2,S"}, "new/5.dup:2,S"},
        {"new/ and two in cur/",
         {"new/5.dup", "cur/5.dup:2,FRS", "cur/5.dup:2,"},
         "cur/5.dup:2,FRS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store_test::emptyDirectory(maildir_ / "new");
        store_test::emptyDirectory(maildir_ / "cur");
        // Two messages with names of their own, one before and one after the twins in order. They
        // add 2 to the total and have to come through with their names unchanged.
        deliver("new/1.before", "before\n");
        deliver("cur/9.after:2,S", "after\n");
        for (const std::string& twin : c.twins) {
            // Each twin's content is the path it was delivered to, so it can be recognised after
            // its name has changed.
            deliver(twin, "twin " + twin + "\n");
        }
        // Contents are collected per directory before the open. Comparing them afterwards shows a
        // file that was moved to the other directory, overwritten or altered, but not a mere
        // change of name.
        const std::multiset<std::string> newBytes = store_test::contentsIn(maildir_ / "new");
        const std::multiset<std::string> curBytes = store_test::contentsIn(maildir_ / "cur");
        const std::size_t total = c.twins.size() + 2;

        zu::Mailbox mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        ASSERT_EQ(mailbox.count(), static_cast<std::int32_t>(total));
        const std::vector<std::string> uniques = uniquesOf(mailbox);
        // As many different identifiers as messages means that none is shared any longer.
        EXPECT_EQ(std::set<std::string>(uniques.begin(), uniques.end()).size(), total)
            << testing::PrintToString(uniques);
        // The keeper keeps its name and is the one "5.dup" reaches.
        EXPECT_TRUE(fs::exists(maildir_ / c.keeper));
        EXPECT_EQ(store_test::filesWithUnique(maildir_, "5.dup"),
                  std::vector<std::string>{c.keeper});
        EXPECT_EQ(contentOf(mailbox, "5.dup"), "twin " + c.keeper + "\n");
        // Each identifier reaches the one file that has it.
        for (const std::string& uidl : uniques) {
            SCOPED_TRACE(uidl);
            const std::vector<std::string> files = store_test::filesWithUnique(maildir_, uidl);
            ASSERT_EQ(files.size(), 1U);
            EXPECT_EQ(contentOf(mailbox, uidl), store_test::readFile(maildir_ / files[0]));
        }
        // Renamed in their own directory, their flags kept: nothing moved,
        // replaced or changed.
        EXPECT_EQ(store_test::contentsIn(maildir_ / "new"), newBytes);
        EXPECT_EQ(store_test::contentsIn(maildir_ / "cur"), curBytes);
        for (const std::string& twin : c.twins) {
            if (twin == c.keeper) {
                continue;
            }
            const std::string subdir = twin.substr(0, 3);
            const std::string info(zu::maildir::infoPart(twin));
            bool found = false;
            for (const std::string& name : store_test::entriesOf(maildir_ / subdir)) {
                // The fresh name cannot be known in advance, so the renamed twin is found by its
                // content, which holds its old path.
                if (store_test::readFile(maildir_ / subdir / name) == "twin " + twin + "\n") {
                    found = true;
                    // A name without a colon is compared whole, because find() then returns npos
                    // and substr() takes everything. The twins may have such names in new/.
                    EXPECT_NE(name.substr(0, name.find(':')), "5.dup");
                    EXPECT_EQ(zu::maildir::infoPart(name), info);
                }
            }
            EXPECT_TRUE(found) << twin;
        }
        EXPECT_TRUE(mailbox.close());

        // The next open finds every message under its own identifier.
        zu::Mailbox again;
        ASSERT_TRUE(openInbox(again));
        const std::vector<std::string> next = uniquesOf(again);
        // The new names are on disk, so a later open reads them like any others and has nothing to
        // rename. Both lists are compared as sets, which leaves the numbering out of the question.
        EXPECT_EQ(std::set<std::string>(next.begin(), next.end()),
                  std::set<std::string>(uniques.begin(), uniques.end()));
        EXPECT_TRUE(again.close());
    }
}

// Where the directory cannot be written, the twins keep their one name,
// which then reaches neither of them: by number each is still its own.
TEST_F(MailboxTest, TwinsThatCannotBeRenamedShareAnIdentifierThatFindsNothing) {
    deliver("new/5.dup", "in new\n");
    deliver("cur/5.dup:2,S", "in cur\n");
    deliver("cur/6.other:2,S", "other\n");
    // Read and search permission remain, so files can be listed and opened. Renaming or deleting
    // an entry needs write permission on its directory, which is what is withheld here.
    for (const char* subdir : {"new", "cur"}) {
        fs::permissions(maildir_ / subdir, fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
    }
    const store_test::TreeSnapshot before = store_test::snapshotTree(maildir_);
    // The child returns the number of the first step that went wrong, or 0 when all passed, so the
    // one value that crosses the process boundary still tells where it failed.
    const int failedStep = store_test::runUnprivileged([&] {
        zu::Mailbox mailbox;
        if (!openInbox(mailbox) || mailbox.count() != 3) {
            return 1;
        }
        // With two files under one identifier, returning either would be a guess, and a caller
        // might read or delete the wrong one. Finding nothing is the expected answer.
        if (mailbox.find(NameString("5.dup"))) {
            return 2;
        }
        // Of two messages with equal names the one in new/ comes first, so the numbers 1 and 2 are
        // settled even without fresh names.
        if (mailbox.uidl(*mailbox.find(1)) != "5.dup" ||
            mailbox.uidl(*mailbox.find(2)) != "5.dup") {
            return 3;
        }
        if (contentOf(mailbox, 1) != "in new\n" || contentOf(mailbox, 2) != "in cur\n") {
            return 4;
        }
        if (contentOf(mailbox, "6.other") != "other\n") {
            return 5;
        }
        // Unlinking needs write permission on the directory too, so both removals have to report
        // failure. The snapshot compared after the child has ended confirms that both files are
        // still there.
        if (mailbox.remove(*mailbox.find(1)) || mailbox.remove(*mailbox.find(2))) {
            return 6;
        }
        return mailbox.close() ? 0 : 7;
    });
    EXPECT_EQ(failedStep, 0);
    EXPECT_EQ(store_test::snapshotTree(maildir_), before);
}

// Once renamed apart, a twin whose flags another program changes is found
// again by its own identifier, never by its twin's.
TEST_F(MailboxTest, TwinRenamedByAnotherProgramIsFoundAsItself) {
    // The contents differ in length, 7 bytes here and 15 in the other file, so a size alone
    // reveals which twin was reached.
    deliver("new/5.dup", "in new\n");
    deliver("cur/5.dup:2,S", "in cur, longer\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_EQ(mailbox.count(), 2);
    // The twin in new/ gets a fresh name, which comes later in delivery
    // order than the one kept.
    const MessageRef inCur = *mailbox.find(1);
    const MessageRef inNew = *mailbox.find(2);
    EXPECT_EQ(mailbox.uidl(inCur), "5.dup");
    const std::string renamed(mailbox.uidl(inNew));
    // After these two renames both files lie in cur/ under flags the listing does not know. Each
    // has to be searched for by its own unique name, and the search for one passes by the other.
    fs::rename(maildir_ / "cur/5.dup:2,S", maildir_ / "cur/5.dup:2,RS");
    fs::rename(maildir_ / "new" / renamed, maildir_ / "cur" / (renamed + ":2,S"));
    EXPECT_EQ(mailbox.size(inCur), 15);
    EXPECT_EQ(mailbox.size(inNew), 7);
    ASSERT_TRUE(mailbox.remove(inNew));
    // Only the file that kept the name 5.dup is left, so the removal reached the renamed twin and
    // not its neighbour.
    EXPECT_EQ(store_test::entriesOf(maildir_ / "cur"), std::vector<std::string>{"5.dup:2,RS"});
    EXPECT_FALSE(mailbox.size(inNew));
    EXPECT_EQ(contentOf(mailbox, "5.dup"), "in cur, longer\n");
    EXPECT_TRUE(mailbox.close());
}

// ---- close -----------------------------------------------------------------

TEST_F(MailboxTest, CloseReportsSuccessAndEndsTheOpen) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // The second message is still number 2 after the first has been removed, so a loop that
    // removes while counting upwards skips nothing.
    ASSERT_TRUE(mailbox.remove(*mailbox.find(1)));
    ASSERT_TRUE(mailbox.remove(*mailbox.find(2)));
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(mailbox.count(), 0);
    EXPECT_FALSE(mailbox.find(1));
    EXPECT_FALSE(mailbox.find(NameString("1.a")));
    // The first close() ended the open, so a second one has nothing to close and says so.
    EXPECT_FALSE(mailbox.close());
}

// Nothing of an open stays behind, whether it was closed, left to the
// destructor, or failed. Readings are not kept on a network file system, so
// every descriptor a listing held must be gone with the Mailbox.
TEST_F(MailboxTest, MailboxReleasesItsDescriptors) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    store_test::TestEnvironment environment(store_test::FileSystem::network);
    environment.followWallClock(std::chrono::hours(1));
    zu::maildir::ListingCache cache(environment);
    // The cache keeps the latest reading, with new/ and cur/ open, as a hint.
    {
        zu::Mailbox mailbox(cache);
        ASSERT_TRUE(openInbox(mailbox));
    }
    // Measured after one open and close of the same Maildir, because the cache itself keeps
    // descriptors for its latest reading. Counting earlier would make those look like a leak in
    // the blocks below.
    const std::size_t before = test_support::openDescriptorCount();
    {
        zu::Mailbox mailbox(cache);
        ASSERT_TRUE(openInbox(mailbox));
        ASSERT_TRUE(mailbox.size(*mailbox.find(1)));
        EXPECT_TRUE(mailbox.close());
        // Counted while the Mailbox object still exists, so it is close() that must give the
        // descriptors back, not the destructor.
        EXPECT_EQ(test_support::openDescriptorCount(), before);
    }
    {
        // No close() here: the destructor has to do the work, after a removal and with a message
        // file opened. The descriptor of that file belongs to the returned object and goes with it
        // at the end of the block.
        zu::Mailbox mailbox(cache);
        ASSERT_TRUE(openInbox(mailbox));
        ASSERT_TRUE(mailbox.remove(*mailbox.find(1)));
        const zu::Result<zu::OpenedMessage> file = mailbox.openFile(*mailbox.find(2));
        ASSERT_TRUE(file);
    }
    EXPECT_EQ(test_support::openDescriptorCount(), before);
    {
        // Two cases in one block: a delivery mailbox left to its destructor, and a Mailbox whose
        // second open fails while the first was still in force. Neither may leave a descriptor
        // behind.
        zu::MailboxForDelivery forDelivery(cache);
        ASSERT_TRUE(openInbox(forDelivery));
        zu::Mailbox mailbox(cache);
        ASSERT_TRUE(openInbox(mailbox));
        ASSERT_FALSE(mailbox.open(NameString("Missing"), pathString(maildir_)));
    }
    EXPECT_EQ(test_support::openDescriptorCount(), before);
}

// A MessageRef is a plain copyable number that nothing ties to its open:
// kept past close(), past a failed open, or into an open of a smaller
// mailbox, it finds nothing: no identifier, no size, no file, no removal.
TEST_F(MailboxTest, AReferenceKeptPastItsOpenReachesNothing) {
    deliver("new/1.a");
    deliver("new/2.b");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // Kept by value on purpose, so that it outlives the open it came from.
    const MessageRef second = *mailbox.find(2);
    ASSERT_TRUE(mailbox.close());
    EXPECT_FALSE(mailbox.size(second));
    EXPECT_FALSE(mailbox.openFile(second));
    EXPECT_FALSE(mailbox.remove(second));
    // uidl() has no failure to return; for a reference that reaches no message it gives an empty
    // identifier.
    EXPECT_TRUE(mailbox.uidl(second).empty());

    store_test::makeMaildir(maildir_ / ".Small");
    deliver(".Small/new/3.c");
    // This folder holds one message, so the kept reference to number 2 lies past its end. Each use
    // has to be checked against the mailbox open now, not against the one the reference was taken
    // from.
    ASSERT_TRUE(mailbox.open(NameString("Small"), pathString(maildir_)));
    EXPECT_TRUE(mailbox.uidl(second).empty());
    EXPECT_FALSE(mailbox.remove(second));
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(store_test::entriesOf(maildir_ / "new"), (std::vector<std::string>{"1.a", "2.b"}));
}

TEST_F(MailboxTest, MailboxCanBeOpenedAgainAfterClose) {
    deliver("new/1.a");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_TRUE(mailbox.close());
    // Delivered between the two opens, so the second one has to read the directories anew. A
    // listing left from the first would count 1.
    deliver("new/2.b");
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.count(), 2);
    EXPECT_EQ(uniquesOf(mailbox), (std::vector<std::string>{"1.a", "2.b"}));
    EXPECT_TRUE(mailbox.close());
}

// ---- threads and other programs at work --------------------------------

// Interpreter threads walk one Maildir at the same time, by number and by
// identifier: they share its kept reading, put it in order once between
// them, and use the directories kept open with it. The cache's clock is set
// ahead so that the first reading is kept.
TEST_F(MailboxTest, ThreadsWalkOneMaildirTogether) {
    constexpr std::int32_t messages = 60;
    // n = 1 gives "1000000000.M1P1.h", and all names have ten digits. Message n gets the number n
    // and holds n bytes, so number, identifier, size and content can all be checked from n alone.
    const auto unique = [](std::int32_t n) { return std::to_string(999999999 + n) + ".M1P1.h"; };
    for (std::int32_t n = 1; n <= messages; ++n) {
        // Even messages go to new/ and odd ones to cur/, so the right numbers come out only when
        // both directories are merged in order.
        deliver(n % 2 == 0 ? "new/" + unique(n) : "cur/" + unique(n) + ":2,S",
                std::string(static_cast<std::size_t>(n), 'x'));
    }
    store_test::TestEnvironment environment;
    environment.followWallClock(std::chrono::hours(1));
    zu::maildir::ListingCache cache(environment);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                // Every thread has a Mailbox of its own for each round; the cache is the only
                // object of the store they share.
                zu::Mailbox mailbox(cache);
                if (!openInbox(mailbox) || mailbox.count() != messages) {
                    ++wrong;
                    continue;
                }
                // Each round takes every seventh message, starting one further on: round 0 visits
                // 1, 8 up to 57, round 6 visits 7, 14 up to 56. Seven rounds in a row therefore
                // visit all 60 without each round walking the whole mailbox.
                for (std::int32_t n = 1 + round % 7; n <= messages; n += 7) {
                    const std::optional<MessageRef> byNumber = mailbox.find(n);
                    const std::optional<MessageRef> byUidl = mailbox.find(NameString(unique(n)));
                    if (!byNumber || !byUidl || mailbox.numberOf(*byUidl) != n ||
                        mailbox.uidl(*byNumber) != unique(n) || mailbox.size(*byUidl) != n ||
                        contentOf(mailbox, n) != std::string(static_cast<std::size_t>(n), 'x')) {
                        ++wrong;
                    }
                }
                if (!mailbox.close()) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Another program at work on cur/: it keeps changing the flags of the
// messages it is given (renaming "<unique>:2,S" to "<unique>:2,FS" and
// back) until it is stopped.
class Renamer {
public:
    // Returns once the first renames are made, so that the test's work
    // meets a directory that is really changing.
    Renamer(fs::path cur, std::vector<std::string> uniques) : cur_(std::move(cur)) {
        // The size is taken before the next statement moves the vector into the thread's lambda;
        // afterwards the vector could no longer be relied on to hold the names.
        const auto firstRound = static_cast<long>(uniques.size());
        // The lambda owns the names, so they live as long as the thread does and run() can take
        // them by reference.
        thread_ = std::thread([this, uniques = std::move(uniques)] { run(uniques); });
        // Waits until as many renames are made as there are messages, for example 50. The second
        // condition ends the wait when no rename succeeds, since run() gives up at the time cap.
        while (renames_ < firstRound && !gaveUp_) {
            std::this_thread::yield();
        }
    }
    // An ASSERT can leave a test early, and destroying a std::thread that has not been joined ends
    // the program, so the destructor joins too.
    ~Renamer() { stop(); }
    Renamer(const Renamer&) = delete;
    Renamer& operator=(const Renamer&) = delete;

    // True when it was still renaming when asked (it had not given up).
    [[nodiscard]] bool stillRenaming() const { return !gaveUp_; }
    [[nodiscard]] long renames() const { return renames_; }
    // May be called more than once from the owning thread: the tests call it, then the destructor
    // does. After the first join the thread is no longer joinable and the second call does
    // nothing.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    // A safety net only: the test fails when the renamer had to stop first.
    static constexpr auto cap = std::chrono::seconds(60);

    void run(const std::vector<std::string>& uniques) {
        const auto started = std::chrono::steady_clock::now();
        // flagged[i] says that file i is now called ":2,FS". All start as false, so the files must
        // have been delivered as ":2,S".
        std::vector<bool> flagged(uniques.size());
        while (!stop_) {
            if (std::chrono::steady_clock::now() - started > cap) {
                gaveUp_ = true;
                return;
            }
            for (std::size_t i = 0; i < uniques.size() && !stop_; ++i) {
                const fs::path from = cur_ / (uniques[i] + (flagged[i] ? ":2,FS" : ":2,S"));
                const fs::path to = cur_ / (uniques[i] + (flagged[i] ? ":2,S" : ":2,FS"));
                // The note is turned over only when the rename succeeded, so it stays in step with
                // the name on disk. A failed attempt is tried again from the same name in the next
                // round.
                if (::rename(from.c_str(), to.c_str()) == 0) {
                    flagged[i] = !flagged[i];
                    ++renames_;
                }
            }
        }
    }

    fs::path cur_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> gaveUp_{false};
    std::atomic<long> renames_{0};
    std::thread thread_;
};

// A mail reader changing flags in a tight loop while a procedure walks the
// mailbox: a message that is there throughout is always found.
TEST_F(MailboxTest, MessagesWhoseFlagsAnotherThreadKeepsChangingAreAlwaysFound) {
    constexpr int messages = 50;
    std::vector<std::string> uniques;
    for (int n = 1; n <= messages; ++n) {
        uniques.push_back(std::to_string(1000000000 + n) + ".M1P1.h");
        deliver("cur/" + uniques.back() + ":2,S", std::string(static_cast<std::size_t>(n), 'x'));
    }
    Renamer renamer(maildir_ / "cur", uniques);
    int misses = 0;
    for (int round = 0; round < 10; ++round) {
        zu::Mailbox mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        // Entries renamed while a directory is being read may be returned under either name, twice
        // or not at all. The count has to be exact all the same, so the listing cannot rest on a
        // single careless pass.
        EXPECT_EQ(mailbox.count(), messages) << "round " << round;
        for (int n = 1; n <= messages; ++n) {
            const std::optional<MessageRef> byUidl =
                mailbox.find(NameString(uniques[static_cast<std::size_t>(n - 1)]));
            // Message n is n bytes long, so a wrong size means another message was reached. This
            // counts as a miss just as not finding it does.
            if (!byUidl || mailbox.size(*byUidl) != n) {
                ++misses;
            }
            const std::optional<MessageRef> byNumber = mailbox.find(n);
            if (!byNumber || !mailbox.size(*byNumber)) {
                ++misses;
            }
        }
        EXPECT_TRUE(mailbox.close());
    }
    // Asked before stop(). Had the renamer reached its cap, the later rounds would have run in a
    // quiet directory and proved nothing.
    EXPECT_TRUE(renamer.stillRenaming());
    renamer.stop();
    EXPECT_GT(renamer.renames(), 0);
    EXPECT_EQ(misses, 0);
}

// While the directories keep changing, a deleted message cannot be told
// from one that is being renamed; the search still ends within its time
// bound, answered while the other program is still at work.
TEST_F(MailboxTest, DeletedWhileAnotherThreadKeepsRenamingIsAnsweredInTime) {
    deliver("new/1.deleted", "deleted\n");
    std::vector<std::string> uniques;
    for (int n = 2; n <= 6; ++n) {
        uniques.push_back(std::to_string(n) + ".renamed");
        deliver("cur/" + uniques.back() + ":2,S");
    }
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    const std::optional<MessageRef> deleted = mailbox.find(NameString("1.deleted"));
    ASSERT_TRUE(deleted);
    // Started only after the open and the lookup, so the reference comes from a quiet Maildir and
    // the changes fall into the search alone. The deleted message was in new/, while the renames
    // go on in cur/.
    Renamer renamer(maildir_ / "cur", uniques);
    fs::remove(maildir_ / "new/1.deleted");
    EXPECT_FALSE(mailbox.size(*deleted));
    EXPECT_FALSE(mailbox.remove(*deleted));
    // The renamer gives up after 60 seconds, so its still being at work shows that both answers
    // came before that and that the directory was changing throughout.
    EXPECT_TRUE(renamer.stillRenaming());
    renamer.stop();
    EXPECT_TRUE(mailbox.close());
    // This open's time for looking again is spent; the next open finds the
    // renamed messages again.
    zu::Mailbox next;
    // Opened after the renamer has stopped, so 2.renamed lies in cur/ under one of its two names,
    // and either has to be recognised by the part before the colon.
    ASSERT_TRUE(openInbox(next));
    const std::optional<MessageRef> renamed = next.find(NameString("2.renamed"));
    ASSERT_TRUE(renamed);
    EXPECT_TRUE(next.size(*renamed));
    EXPECT_TRUE(next.close());
}

}  // namespace
