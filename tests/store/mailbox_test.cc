// zu::Mailbox over real Maildirs: opening, numbering, walking, and what each
// operation says about a message while other programs work on the Maildir.
#include "external/mailbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "maildir_fixture.h"

namespace {

namespace fs = store_test::fs;
using store_test::pathString;

class MailboxTest : public store_test::MaildirTest {};

// ---- open ----------------------------------------------------------------

TEST_F(MailboxTest, OpenCreatesNothing) {
    for (const bool withTmp : {true, false}) {
        SCOPED_TRACE(withTmp ? "with tmp/" : "without tmp/");
        if (!withTmp) {
            fs::remove(maildir_ / "tmp");
        }
        deliver("new/1.a");
        deliver("cur/2.b:2,S");
        const store_test::TreeSnapshot before = store_test::snapshotTree(scratch_.path());
        zu::Mailbox mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        EXPECT_EQ(mailbox.count, 2);
        EXPECT_TRUE(mailbox.close());
        EXPECT_EQ(store_test::snapshotTree(scratch_.path()), before);
    }
}

struct OpenFailure {
    const char* what;
    std::function<void(const fs::path& maildir)> spoil;
    const char* name = "INBOX";
    bool emptyAccess = false;
};

TEST_F(MailboxTest, OpenFailsAndCreatesNothing) {
    const OpenFailure failures[] = {
        {"cur/ missing", [](const fs::path& m) { fs::remove(m / "cur"); }},
        {"new/ missing", [](const fs::path& m) { fs::remove(m / "new"); }},
        {"cur/ and new/ missing, tmp/ there",
         [](const fs::path& m) {
             fs::remove(m / "cur");
             fs::remove(m / "new");
         }},
        {"cur is a file",
         [](const fs::path& m) {
             fs::remove(m / "cur");
             store_test::writeFile(m / "cur", "");
         }},
        {"new is a file",
         [](const fs::path& m) {
             fs::remove(m / "new");
             store_test::writeFile(m / "new", "");
         }},
        {"new is a dangling link",
         [](const fs::path& m) {
             fs::remove(m / "new");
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
         [](const fs::path& m) {
             fs::create_directories(m / ".Sent/new");
         },
         "INBOX.Sent"},
        {"the name is refused",
         [](const fs::path& m) { store_test::makeMaildir(m / ".Sent."); }, "Sent."},
        {"the name reaches outside",
         [](const fs::path& m) { store_test::makeMaildir(m.parent_path() / "Other"); }, "../Other"},
        {"empty access", [](const fs::path&) {}, "INBOX", true},
    };
    for (const OpenFailure& failure : failures) {
        SCOPED_TRACE(failure.what);
        fs::remove_all(maildir_);
        store_test::makeMaildir(maildir_);
        failure.spoil(maildir_);
        const store_test::TreeSnapshot before = store_test::snapshotTree(scratch_.path());

        zu::Mailbox forDelivery;
        EXPECT_FALSE(forDelivery.openForDelivery(
            zu::NameString(failure.name),
            failure.emptyAccess ? zu::PathString() : pathString(maildir_)));
        EXPECT_FALSE(forDelivery.store(pathString(maildir_ / "cur")));

        zu::Mailbox mailbox;
        EXPECT_FALSE(mailbox.open(zu::NameString(failure.name),
                                  failure.emptyAccess ? zu::PathString() : pathString(maildir_)));
        EXPECT_EQ(mailbox.count, 0);
        mailbox.first();
        EXPECT_FALSE(mailbox.more());
        EXPECT_TRUE(mailbox.uidl(1).empty());
        EXPECT_FALSE(mailbox.present(1));
        EXPECT_EQ(mailbox.size(1), -1);
        EXPECT_FALSE(mailbox.remove(1));
        EXPECT_FALSE(mailbox.close());
        EXPECT_EQ(store_test::snapshotTree(scratch_.path()), before);
        fs::remove_all(scratch_.path() / "Other");
    }
}

// Root reads any directory, so the unreadable cases run in a child process
// that has given root up (see runUnprivileged); the readable case beside
// them shows the child can open a Maildir at all.
TEST_F(MailboxTest, OpenNeedsReadableCurAndNew) {
    deliver("new/1.a");
    const fs::perms readable = fs::perms::all;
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
    fs::permissions(maildir_, readable);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(maildir_ / "cur", c.cur);
        fs::permissions(maildir_ / "new", c.fresh);
        const int opened = store_test::runUnprivileged([&] {
            zu::Mailbox mailbox;
            const bool ok = openInbox(mailbox);
            return ok && mailbox.count == 1 && mailbox.close() ? 1 : ok ? 2 : 0;
        });
        EXPECT_EQ(opened, c.opens ? 1 : 0);
        const int openedForDelivery = store_test::runUnprivileged([&] {
            zu::Mailbox mailbox;
            return mailbox.openForDelivery(zu::NameString("INBOX"), pathString(maildir_)) ? 1 : 0;
        });
        EXPECT_EQ(openedForDelivery, c.opens ? 1 : 0);
    }
}

TEST_F(MailboxTest, OpenedForDeliveryItStoresButListsNothing) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    const fs::path source = scratch_.path() / "mail.eml";
    store_test::writeFile(source, "Subject: stored\n\nbody\n");

    zu::Mailbox mailbox;
    ASSERT_TRUE(mailbox.openForDelivery(zu::NameString("INBOX"), pathString(maildir_)));
    EXPECT_EQ(mailbox.count, 0);
    mailbox.first();
    EXPECT_FALSE(mailbox.more());
    EXPECT_FALSE(mailbox.present(1));
    EXPECT_TRUE(mailbox.store(pathString(source)));
    EXPECT_TRUE(mailbox.close());

    zu::Mailbox listed;
    ASSERT_TRUE(openInbox(listed));
    EXPECT_EQ(listed.count, 3);
    EXPECT_TRUE(listed.close());
}

TEST_F(MailboxTest, FolderNamesOpenTheMaildirPlusPlusFolder) {
    deliver("new/1.inbox");
    store_test::makeMaildir(maildir_ / ".Sent");
    deliver(".Sent/cur/1.sent:2,S");
    deliver(".Sent/new/2.sent");
    store_test::makeMaildir(maildir_ / ".INBOX");
    deliver(".INBOX/new/3.inner");
    struct Case {
        const char* name;
        std::vector<std::string> uniques;
    };
    const Case cases[] = {
        {"INBOX", {"1.inbox"}},        {"inbox", {"1.inbox"}},
        {"", {"1.inbox"}},             {"Sent", {"1.sent", "2.sent"}},
        {"INBOX.Sent", {"1.sent", "2.sent"}}, {"iNbOx.Sent", {"1.sent", "2.sent"}},
        {"INBOX.INBOX", {"3.inner"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zu::Mailbox mailbox;
        ASSERT_TRUE(mailbox.open(zu::NameString(c.name), pathString(maildir_)));
        EXPECT_EQ(walk(mailbox), c.uniques);
        EXPECT_TRUE(mailbox.close());
    }
}

TEST_F(MailboxTest, FailedOpenLeavesNoCountFromAnEarlierOpen) {
    deliver("new/1.a");
    deliver("new/2.b");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_EQ(mailbox.count, 2);
    ASSERT_TRUE(mailbox.close());

    EXPECT_FALSE(mailbox.open(zu::NameString("Missing"), pathString(maildir_)));
    EXPECT_EQ(mailbox.count, 0);
    mailbox.first();
    EXPECT_FALSE(mailbox.more());
    EXPECT_TRUE(mailbox.uidl(1).empty());
}

// ---- numbering and walking ------------------------------------------------

TEST_F(MailboxTest, NumbersNewAndCurTogetherInDeliveryOrder) {
    // Directory order, byte order and delivery order all differ.
    deliver("cur/1700000000.M20P1Q1.h:2,S");
    deliver("new/1700000000.M3P1Q2.h");
    deliver("cur/999999999.M1P1Q1.h:2,RS");
    deliver("new/0000000005.x");
    deliver("new/1700000001.M0P1Q1.h");
    deliver("cur/1700000000.M3P1Q2.h:2,S");
    deliver("new/.hidden");
    fs::create_symlink("1700000001.M0P1Q1.h", maildir_ / "new/1700000002.link");

    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.count, 6);
    EXPECT_EQ(walk(mailbox), (std::vector<std::string>{
                                 "0000000005.x", "999999999.M1P1Q1.h", "1700000000.M3P1Q2.h",
                                 "1700000000.M3P1Q2.h", "1700000000.M20P1Q1.h",
                                 "1700000001.M0P1Q1.h"}));
    // The twin in new/ comes before the one in cur/.
    EXPECT_EQ(mailbox.fileName(3).view(), (maildir_ / "new/1700000000.M3P1Q2.h").string());
    EXPECT_EQ(mailbox.fileName(4).view(), (maildir_ / "cur/1700000000.M3P1Q2.h:2,S").string());
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, NumbersStayFixedWhileOpen) {
    deliver("new/2.b");
    deliver("new/3.c");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    deliver("new/1.arrived-later");
    ASSERT_TRUE(mailbox.remove(1));
    EXPECT_EQ(mailbox.count, 2);
    EXPECT_EQ(walk(mailbox), (std::vector<std::string>{"2.b", "3.c"}));
    EXPECT_FALSE(mailbox.present(1));
    EXPECT_TRUE(mailbox.present(2));
    EXPECT_FALSE(mailbox.present(3));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, WalkOfAnEmptyMaildir) {
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.count, 0);
    EXPECT_TRUE(walk(mailbox).empty());
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, NextStopsAfterTheLastMessage) {
    deliver("new/1.a");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    mailbox.first();
    EXPECT_EQ(mailbox.current, 1);
    EXPECT_TRUE(mailbox.more());
    mailbox.next();
    EXPECT_EQ(mailbox.current, 2);
    EXPECT_FALSE(mailbox.more());
    mailbox.next();
    EXPECT_EQ(mailbox.current, 2);
    EXPECT_TRUE(mailbox.close());
}

// ---- the operations on one message ---------------------------------------

TEST_F(MailboxTest, OutOfRangeNumbersNameNoMessage) {
    deliver("new/1.a");
    deliver("new/2.b");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    for (const std::int32_t n : {0, -1, 3, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(n);
        mailbox.current = 2;
        EXPECT_TRUE(mailbox.uidl(n).empty());
        EXPECT_FALSE(mailbox.present(n));
        EXPECT_EQ(mailbox.current, 2);
        EXPECT_TRUE(mailbox.fileName(n).empty());
        EXPECT_EQ(mailbox.size(n), -1);
        EXPECT_FALSE(mailbox.remove(n));
    }
    EXPECT_EQ(store_test::entriesOf(maildir_ / "new"), (std::vector<std::string>{"1.a", "2.b"}));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, PresentMovesTheCursor) {
    deliver("new/1.a");
    deliver("new/2.b");
    deliver("new/3.c");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_TRUE(mailbox.present(3));
    EXPECT_EQ(mailbox.current, 3);
    EXPECT_TRUE(mailbox.present(2));
    EXPECT_EQ(mailbox.current, 2);
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, SizeIsTheFileSizeInBytes) {
    const std::string crlf = "Subject: a\r\n\r\nline one\r\nline two\r\n";
    deliver("new/1.empty", "");
    deliver("cur/2.crlf:2,S", crlf);
    deliver("new/3.binary", std::string("\0\x01\xff\r\n", 5));
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.size(1), 0);
    EXPECT_EQ(mailbox.size(2), static_cast<std::int32_t>(crlf.size()));
    EXPECT_EQ(mailbox.size(3), 5);
    EXPECT_TRUE(mailbox.close());
}

// Sparse files: the sizes cost no disk space.
TEST_F(MailboxTest, SizeThatDoesNotFitIsMinusOne) {
    const std::uintmax_t largest = INT32_MAX;
    deliver("new/1.largest", "");
    deliver("new/2.too-large", "");
    fs::resize_file(maildir_ / "new/1.largest", largest);
    fs::resize_file(maildir_ / "new/2.too-large", largest + 1);
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.size(1), INT32_MAX);
    EXPECT_EQ(mailbox.size(2), -1);
    EXPECT_TRUE(mailbox.present(2));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, FileNameIsThePathOfTheMessageFile) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.fileName(1).view(), (maildir_ / "new/1.a").string());
    EXPECT_EQ(mailbox.fileName(2).view(), (maildir_ / "cur/2.b:2,S").string());
    EXPECT_TRUE(mailbox.close());
}

// What a mail reader does while the mailbox is open: move a message from
// new/ to cur/ with the seen flag, then change its flags again.
TEST_F(MailboxTest, MessageRenamedByAnotherProgramKeepsItsIdentity) {
    deliver("new/1.first", "first\n");
    deliver("new/2.second", "second message\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));

    const std::vector<fs::path> renames = {maildir_ / "cur/2.second:2,S",
                                           maildir_ / "cur/2.second:2,RS",
                                           maildir_ / "cur/2.second:2,FRS"};
    fs::path now = maildir_ / "new/2.second";
    for (const fs::path& next : renames) {
        SCOPED_TRACE(next.filename().string());
        fs::rename(now, next);
        now = next;
        EXPECT_EQ(mailbox.uidl(2).view(), "2.second");
        EXPECT_TRUE(mailbox.present(2));
        EXPECT_EQ(mailbox.current, 2);
        EXPECT_EQ(mailbox.fileName(2).view(), now.string());
        EXPECT_EQ(mailbox.size(2), 15);
    }
    EXPECT_EQ(mailbox.uidl(1).view(), "1.first");
    EXPECT_EQ(mailbox.fileName(1).view(), (maildir_ / "new/1.first").string());
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, DeletedByAnotherProgramIsNotPresent) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    fs::remove(maildir_ / "cur/2.b:2,S");
    mailbox.current = 1;
    EXPECT_FALSE(mailbox.present(2));
    EXPECT_EQ(mailbox.current, 1);
    EXPECT_EQ(mailbox.size(2), -1);
    EXPECT_FALSE(mailbox.remove(2));
    EXPECT_EQ(mailbox.uidl(2).view(), "2.b");
    // Its last known place.
    EXPECT_EQ(mailbox.fileName(2).view(), (maildir_ / "cur/2.b:2,S").string());
    EXPECT_TRUE(mailbox.present(1));
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, ReplacedByADirectoryOrALinkIsNotPresent) {
    deliver("new/1.a");
    deliver("new/2.b");
    deliver("new/3.target");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    fs::remove(maildir_ / "new/1.a");
    fs::create_directory(maildir_ / "new/1.a");
    fs::remove(maildir_ / "new/2.b");
    fs::create_symlink("3.target", maildir_ / "new/2.b");
    for (const std::int32_t n : {1, 2}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(mailbox.present(n));
        EXPECT_EQ(mailbox.size(n), -1);
        EXPECT_FALSE(mailbox.remove(n));
    }
    EXPECT_TRUE(fs::is_symlink(maildir_ / "new/2.b"));
    EXPECT_TRUE(fs::is_directory(maildir_ / "new/1.a"));
    EXPECT_TRUE(mailbox.close());
}

// ---- remove ----------------------------------------------------------------

TEST_F(MailboxTest, RemoveUnlinksTheFileOnce) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_TRUE(mailbox.remove(2));
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
    EXPECT_FALSE(mailbox.remove(2));
    EXPECT_FALSE(mailbox.present(2));
    EXPECT_EQ(mailbox.size(2), -1);
    EXPECT_TRUE(mailbox.remove(1));
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, RemoveFindsAMessageRenamedAfterOpen) {
    deliver("new/1.a");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    fs::rename(maildir_ / "new/1.a", maildir_ / "cur/1.a:2,S");
    fs::rename(maildir_ / "cur/1.a:2,S", maildir_ / "cur/1.a:2,ST");
    EXPECT_TRUE(mailbox.remove(1));
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, OfTwoOpensRemovingOneMessageExactlyOneSucceeds) {
    deliver("new/1.a");
    deliver("new/2.b");
    for (const bool renamedBetween : {false, true}) {
        SCOPED_TRACE(renamedBetween ? "renamed after both opened" : "as listed");
        zu::Mailbox first;
        zu::Mailbox second;
        ASSERT_TRUE(openInbox(first));
        ASSERT_TRUE(openInbox(second));
        const fs::path listed = maildir_ / "new" / std::string(first.uidl(1).view());
        if (renamedBetween) {
            fs::rename(listed, maildir_ / "cur" / (std::string(first.uidl(1).view()) + ":2,S"));
        }
        const bool firstRemoved = first.remove(1);
        const bool secondRemoved = second.remove(1);
        EXPECT_NE(firstRemoved, secondRemoved);
        EXPECT_TRUE(first.close());
        EXPECT_TRUE(second.close());
    }
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
}

// Two messages with one unique name: each is found and removed on its own,
// and a removed one never takes over its twin's file.
TEST_F(MailboxTest, TwinsWithOneUniqueNameStayApart) {
    deliver("new/5.dup", "in new\n");
    deliver("cur/5.dup:2,S", "in cur, longer\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_EQ(mailbox.count, 2);
    EXPECT_EQ(mailbox.size(1), 7);
    EXPECT_EQ(mailbox.size(2), 15);

    ASSERT_TRUE(mailbox.remove(1));
    EXPECT_FALSE(mailbox.present(1));
    EXPECT_TRUE(mailbox.present(2));

    // A mail reader flags the twin that is left.
    fs::rename(maildir_ / "cur/5.dup:2,S", maildir_ / "cur/5.dup:2,FS");
    EXPECT_FALSE(mailbox.present(1));
    EXPECT_EQ(mailbox.size(1), -1);
    EXPECT_FALSE(mailbox.remove(1));
    EXPECT_EQ(store_test::entriesOf(maildir_ / "cur"), (std::vector<std::string>{"5.dup:2,FS"}));
    EXPECT_TRUE(mailbox.present(2));
    EXPECT_EQ(mailbox.fileName(2).view(), (maildir_ / "cur/5.dup:2,FS").string());
    EXPECT_TRUE(mailbox.remove(2));
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
    EXPECT_TRUE(mailbox.close());
}

TEST_F(MailboxTest, TwinRenamedByAnotherProgramIsFoundByItsOwnNumber) {
    deliver("new/5.dup", "in new\n");
    deliver("cur/5.dup:2,S", "in cur, longer\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    fs::rename(maildir_ / "cur/5.dup:2,S", maildir_ / "cur/5.dup:2,RS");
    EXPECT_EQ(mailbox.size(2), 15);
    EXPECT_EQ(mailbox.size(1), 7);
    EXPECT_EQ(mailbox.fileName(2).view(), (maildir_ / "cur/5.dup:2,RS").string());
    EXPECT_TRUE(mailbox.close());
}

// ---- close ---------------------------------------------------------------

TEST_F(MailboxTest, CloseReportsSuccessAndEndsTheOpen) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_TRUE(mailbox.remove(1));
    ASSERT_TRUE(mailbox.remove(2));
    EXPECT_TRUE(mailbox.close());
    EXPECT_FALSE(mailbox.more());
    EXPECT_FALSE(mailbox.present(1));
    EXPECT_FALSE(mailbox.close());
}

TEST_F(MailboxTest, MailboxCanBeOpenedAgainAfterClose) {
    deliver("new/1.a");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_TRUE(mailbox.close());
    deliver("new/2.b");
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(mailbox.count, 2);
    EXPECT_EQ(walk(mailbox), (std::vector<std::string>{"1.a", "2.b"}));
    EXPECT_TRUE(mailbox.close());
}

// ---- threads --------------------------------------------------------------

// Interpreter threads walk one Maildir at the same time: they share its kept
// listing, put it in order once between them, and use the directories kept
// open with it.
TEST_F(MailboxTest, ThreadsWalkOneMaildirTogether) {
    constexpr std::int32_t messages = 60;
    const auto unique = [](std::int32_t n) { return std::to_string(999999999 + n) + ".M1P1.h"; };
    for (std::int32_t n = 1; n <= messages; ++n) {
        deliver(n % 2 == 0 ? "new/" + unique(n) : "cur/" + unique(n) + ":2,S",
                std::string(static_cast<std::size_t>(n), 'x'));
    }
    // Old enough for the first reading to be kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                zu::Mailbox mailbox;
                if (!openInbox(mailbox) || mailbox.count != messages) {
                    ++wrong;
                    continue;
                }
                for (std::int32_t n = 1 + round % 7; n <= messages; n += 7) {
                    if (mailbox.size(n) != n || mailbox.uidl(n).view() != unique(n)) {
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

}  // namespace
