// What the store changes on disk: flags, moves (within a file system and
// across one, with another program acting between the steps), new
// mailboxes and the list of folders; and references that stay on their
// message while the open reads the Maildir anew.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "external/mailbox.h"
#include "maildir/listing_cache.h"
#include "maildir_fixture.h"

namespace {

namespace fs = store_test::fs;
using store_test::pathString;
using zu::MessageRef;
using zu::NameString;

class ChangesTest : public store_test::MaildirTest {
protected:
    ChangesTest() { environment_.followWallClock(std::chrono::hours(1)); }

    store_test::TestEnvironment environment_;
    zu::maildir::ListingCache cache_{environment_};
};

// Flags are set exactly, sorted, in cur/, under the same identifier.
TEST_F(ChangesTest, FlagsAreSetExactlyInCur) {
    struct Case {
        const char* file;
        const char* flags;
        const char* becomes;
    };
    const Case cases[] = {
        {"new/1.a", "S", "cur/1.a:2,S"},
        {"new/1.a", "", "cur/1.a:2,"},
        {"cur/1.a:2,S", "TSRa", "cur/1.a:2,RSTa"},
        {"cur/1.a:2,RS", "SRSR", "cur/1.a:2,RS"},
        {"cur/1.a:2,FS", "", "cur/1.a:2,"},
        {"cur/1.a", "D", "cur/1.a:2,D"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with '" + c.flags + "'");
        store_test::emptyDirectory(maildir_ / "new");
        store_test::emptyDirectory(maildir_ / "cur");
        deliver(c.file, "message\n");
        zu::MailboxByIdentifier mailbox(cache_);
        ASSERT_TRUE(openInbox(mailbox));
        const std::optional<MessageRef> message = mailbox.find(NameString("1.a"));
        ASSERT_TRUE(message);
        const zu::Done set = mailbox.setFlags(*message, c.flags);
        EXPECT_TRUE(set) << store_test::why(set);
        EXPECT_EQ(mailbox.uidl(*message), "1.a");
        const std::string becomes = c.becomes;
        EXPECT_EQ(mailbox.facts(*message)->flags, becomes.substr(becomes.find(":2,") + 3));
        EXPECT_TRUE(mailbox.close());
        EXPECT_EQ(files(), std::vector<std::string>{c.becomes});
        EXPECT_EQ(store_test::readFile(maildir_ / c.becomes), "message\n");
    }
}

TEST_F(ChangesTest, FlagsThatCannotBeSetChangeNothing) {
    deliver("new/1.a", "one\n");
    deliver("cur/2.b:2,S", "two\n");
    zu::Mailbox mailbox(cache_);
    ASSERT_TRUE(openInbox(mailbox));
    const MessageRef first = *mailbox.find(NameString("1.a"));
    const MessageRef second = *mailbox.find(NameString("2.b"));
    const store_test::TreeSnapshot before = store_test::snapshotTree(maildir_);
    const zu::Done refused = mailbox.setFlags(first, "Sx!");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.failure().text().find("not Maildir flags"), std::string::npos);
    fs::remove(maildir_ / "cur/2.b:2,S");
    const zu::Done gone = mailbox.setFlags(second, "R");
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.failure().text().find("No such file"), std::string::npos)
        << gone.failure().text();
    EXPECT_TRUE(mailbox.close());
    store_test::writeFile(maildir_ / "cur/2.b:2,S", "two\n");
    EXPECT_EQ(store_test::snapshotTree(maildir_).size(), before.size());
}

// Sets or changes the flags of message `unique` as ZuFlagMail reads
// `argument`.
zu::Done flagAs(zu::MailboxAccess& mailbox, MessageRef message, std::string_view argument) {
    const zu::Result<zu::FlagsArgument> read = zu::readFlagsArgument(argument);
    if (!read) {
        return read.failure();
    }
    return read->change ? mailbox.changeFlags(message, *read->change)
                        : mailbox.setFlags(message, read->exact);
}

// A change adds and removes letters of the name the file has; a file in
// cur/ whose letters would not change keeps its name (a rename to the same
// name would fail: it never replaces), one in new/ goes to cur/ as for the
// set form.
TEST_F(ChangesTest, FlagChangesStartFromTheFlagsTheFileHas) {
    struct Case {
        const char* file;
        const char* argument;
        const char* becomes;
    };
    const Case cases[] = {
        {"new/1.a", "+S", "cur/1.a:2,S"},
        {"new/1.a", "-S", "cur/1.a:2,"},
        {"new/1.a:2,R", "+S", "cur/1.a:2,RS"},
        {"cur/1.a:2,RS", "+S", "cur/1.a:2,RS"},
        {"cur/1.a:2,SR", "+S-T", "cur/1.a:2,SR"},
        {"cur/1.a:2,R", "-S", "cur/1.a:2,R"},
        {"cur/1.a", "-S", "cur/1.a"},
        {"cur/1.a:2,RS", "+T-R", "cur/1.a:2,ST"},
        {"cur/1.a:2,FSa", "-a+b", "cur/1.a:2,FSb"},
        {"cur/1.a:2,FSZ", "+a", "cur/1.a:2,FSZa"},
        {"cur/1.a:1,experimental", "+S", "cur/1.a:2,S"},
        {"cur/1.a:2,RS", "", "cur/1.a:2,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " with '" + c.argument + "'");
        store_test::emptyDirectory(maildir_ / "new");
        store_test::emptyDirectory(maildir_ / "cur");
        deliver(c.file, "message\n");
        zu::MailboxByIdentifier mailbox(cache_);
        ASSERT_TRUE(openInbox(mailbox));
        const std::optional<MessageRef> message = mailbox.find(NameString("1.a"));
        ASSERT_TRUE(message);
        const zu::Done changed = flagAs(mailbox, *message, c.argument);
        EXPECT_TRUE(changed) << store_test::why(changed);
        EXPECT_TRUE(mailbox.close());
        EXPECT_EQ(files(), std::vector<std::string>{c.becomes});
        EXPECT_EQ(store_test::readFile(maildir_ / c.becomes), "message\n");
    }
}

// Another program (a mail reader) renames the file after the open found
// it: before the call, or between the call's reading of the name and its
// rename. The rename from the name read then fails, the name is read again
// and the flags worked out anew, so the reader's flags stay, also where the
// name read already had what the call asks (a kept reading may be old).
TEST_F(ChangesTest, AChangeKeepsTheFlagsAnotherProgramSetMeanwhile) {
    struct Case {
        const char* file;
        const char* reader;  // what the mail reader renames it to
        bool atTheRename;    // between reading the name and renaming
        const char* argument;
        const char* becomes;
    };
    const Case cases[] = {
        {"cur/1.a:2,S", "cur/1.a:2,RS", false, "+T", "cur/1.a:2,RST"},
        {"cur/1.a:2,S", "cur/1.a:2,R", false, "+S", "cur/1.a:2,RS"},
        {"cur/1.a:2,RS", "cur/1.a:2,S", false, "-S", "cur/1.a:2,"},
        {"new/1.a", "cur/1.a:2,R", false, "+S", "cur/1.a:2,RS"},
        {"cur/1.a:2,S", "cur/1.a:2,FS", true, "+R", "cur/1.a:2,FRS"},
        {"new/1.a", "cur/1.a:2,F", true, "+S-T", "cur/1.a:2,FS"},
        {"cur/1.a:2,ST", "cur/1.a:2,RST", true, "-T", "cur/1.a:2,RS"},
        // The set form sets exactly, whatever the reader did.
        {"cur/1.a:2,S", "cur/1.a:2,RS", false, "S", "cur/1.a:2,S"},
        {"cur/1.a:2,S", "cur/1.a:2,RS", true, "T", "cur/1.a:2,T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " renamed to " + c.reader + ", then '" + c.argument +
                     "'");
        store_test::emptyDirectory(maildir_ / "new");
        store_test::emptyDirectory(maildir_ / "cur");
        deliver(c.file, "message\n");
        const auto read = [&] { fs::rename(maildir_ / c.file, maildir_ / c.reader); };
        int renames = 0;
        environment_.onStep = [&](zu::maildir::Step step) {
            if (c.atTheRename && step == zu::maildir::Step::renamingForFlags && renames++ == 0) {
                read();
            }
        };
        zu::MailboxByIdentifier mailbox(cache_);
        ASSERT_TRUE(openInbox(mailbox));
        const std::optional<MessageRef> message = mailbox.find(NameString("1.a"));
        ASSERT_TRUE(message);
        if (!c.atTheRename) {
            read();
        }
        const zu::Done changed = flagAs(mailbox, *message, c.argument);
        EXPECT_TRUE(changed) << store_test::why(changed);
        EXPECT_TRUE(mailbox.close());
        environment_.onStep = nullptr;
        EXPECT_EQ(files(), std::vector<std::string>{c.becomes});
        EXPECT_EQ(renames, c.atTheRename ? 2 : 0);
    }
}

// A file another program renames at every try is looked for again only
// within the open's time for looking again: the call then fails, and
// the file is the other program's as it left it.
TEST_F(ChangesTest, AChangeGivesUpOnceTheTimeForLookingAgainIsSpent) {
    deliver("cur/1.a:2,", "message\n");
    // Every reading of the clock moves it 100 ms on: two seconds are twenty
    // readings, whatever the machine's speed.
    environment_.startAt(timespec{1'800'000'000, 0}, std::chrono::milliseconds(100));
    std::string now = "cur/1.a:2,";
    int renames = 0;
    environment_.onStep = [&](zu::maildir::Step step) {
        if (step == zu::maildir::Step::renamingForFlags) {
            const std::string next = now == "cur/1.a:2," ? "cur/1.a:2,R" : "cur/1.a:2,";
            fs::rename(maildir_ / now, maildir_ / next);
            now = next;
            ++renames;
        }
    };
    zu::maildir::ListingCache cache(environment_);
    zu::MailboxByIdentifier mailbox(cache);
    ASSERT_TRUE(openInbox(mailbox));
    const std::optional<MessageRef> message = mailbox.find(NameString("1.a"));
    ASSERT_TRUE(message);
    const zu::Done changed = mailbox.changeFlags(*message, zu::FlagChange{"S", ""});
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.failure().text().find("No such file"), std::string::npos)
        << changed.failure().text();
    EXPECT_TRUE(mailbox.close());
    environment_.onStep = nullptr;
    EXPECT_GT(renames, 1);
    EXPECT_LT(renames, 25);
    EXPECT_EQ(files(), std::vector<std::string>{now});
}

// A move keeps the file's name, its place and its time; it never puts a
// second message of one identifier into the target, and a target that is
// not there is refused.
TEST_F(ChangesTest, MovesKeepNameAndPlaceAndReplaceNothing) {
    deliver("new/1.a", "one\n");
    deliver("cur/2.b:2,RS", "two\n");
    deliver("cur/3.c:2,S", "three\n");
    store_test::makeMaildir(maildir_ / ".Archive");
    store_test::writeFile(maildir_ / ".Archive/new/3.c", "the target's own\n");
    const timespec old{1'500'000'000, 0};
    const timespec times[2] = {old, old};
    ASSERT_EQ(::utimensat(AT_FDCWD, (maildir_ / "cur/2.b:2,RS").c_str(), times, 0), 0);

    zu::MailboxByIdentifier mailbox(cache_);
    ASSERT_TRUE(openInbox(mailbox));
    for (const char* unique : {"1.a", "2.b"}) {
        const zu::Done moved = mailbox.move(*mailbox.find(NameString(unique)), NameString("Archive"));
        EXPECT_TRUE(moved) << unique << ": " << store_test::why(moved);
    }
    const zu::Done held = mailbox.move(*mailbox.find(NameString("3.c")), NameString("Archive"));
    ASSERT_FALSE(held);
    EXPECT_NE(held.failure().text().find("holds a message 3.c already"), std::string::npos)
        << held.failure().text();
    const zu::Done missing = mailbox.move(*mailbox.find(NameString("3.c")), NameString("Nowhere"));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.failure().text().find("no target mailbox"), std::string::npos);
    EXPECT_TRUE(mailbox.close());

    EXPECT_EQ(files(), std::vector<std::string>{"cur/3.c:2,S"});
    EXPECT_EQ(store_test::entriesOf(maildir_ / ".Archive/new"), (std::vector<std::string>{"1.a", "3.c"}));
    EXPECT_EQ(store_test::entriesOf(maildir_ / ".Archive/cur"), std::vector<std::string>{"2.b:2,RS"});
    struct stat status {};
    ASSERT_EQ(::stat((maildir_ / ".Archive/cur/2.b:2,RS").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, old.tv_sec);
}

// Across file systems a move copies, links the copy into place, then
// removes the original. Another program may act just then: it changes the
// original's flags, and a mail reader renames the copy that arrived. The
// message ends in exactly one place, the target.
TEST_F(ChangesTest, AcrossFileSystemsAnotherProgramActsBeforeTheOriginalGoes) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a file system of the test's own";
    }
    const fs::path mount = scratch_.path() / "elsewhere";
    fs::create_directory(mount);
    if (::mount("zu-test", mount.c_str(), "tmpfs", 0, "size=16m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    struct Unmount {
        fs::path point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{mount};
    const fs::path far = mount / "Maildir";
    store_test::makeMaildir(far);
    fs::create_directory_symlink(far, maildir_ / ".Far");
    deliver("cur/1.a:2,S", "one\n");
    deliver("cur/2.b:2,S", "two\n");
    deliver("cur/3.c:2,S", "three\n");

    struct Case {
        const char* what;
        bool renameOriginal;
        bool renameCopy;
    };
    const Case cases[] = {
        {"nobody acts", false, false},
        {"the original's flags change", true, false},
        {"both are renamed", true, true},
    };
    const char* uniques[] = {"1.a", "2.b", "3.c"};
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string unique = uniques[round++];
        environment_.onStep = [&](zu::maildir::Step step) {
            if (step != zu::maildir::Step::removingMovedOriginal) {
                return;
            }
            if (c.renameOriginal) {
                fs::rename(maildir_ / ("cur/" + unique + ":2,S"), maildir_ / ("cur/" + unique + ":2,RS"));
            }
            if (c.renameCopy) {
                fs::rename(far / ("cur/" + unique + ":2,S"), far / ("cur/" + unique + ":2,FS"));
            }
        };
        zu::MailboxByIdentifier mailbox(cache_);
        ASSERT_TRUE(openInbox(mailbox));
        const zu::Done moved = mailbox.move(*mailbox.find(NameString(unique)), NameString("Far"));
        EXPECT_TRUE(moved) << store_test::why(moved);
        EXPECT_TRUE(mailbox.close());
        environment_.onStep = nullptr;
        EXPECT_EQ(store_test::filesWithUnique(maildir_, unique), std::vector<std::string>{});
        EXPECT_EQ(store_test::filesWithUnique(far, unique).size(), 1U);
        EXPECT_TRUE(store_test::entriesOf(far / "tmp").empty());
    }
}

// A folder is made whole, and only under a name IMAP servers can open; one
// that is there is left exactly as it is.
TEST_F(ChangesTest, MailboxesAreMadeWholeUnderNamesImapServersOpen) {
    struct Case {
        const char* name;
        bool made;
        const char* directory;
    };
    const Case cases[] = {
        {"Sent", true, ".Sent"},
        {"INBOX.Lists.rexx", true, ".Lists.rexx"},
        {"Entw&APw-rfe", true, ".Entw&APw-rfe"},
        {"INBOX.INBOX.x", true, ".INBOX.x"},
        {"Entw\xc3\xbcrfe", false, nullptr},
        {"R&D", false, nullptr},
        {"INBOX.INBOX", false, nullptr},
        {"a/b", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const zu::Result<zu::Creation> made = zu::createMailbox(NameString(c.name), pathString(maildir_));
        ASSERT_EQ(made.ok(), c.made) << store_test::why(made);
        if (!c.made) {
            continue;
        }
        EXPECT_EQ(made.value(), zu::Creation::created);
        for (const char* sub : {"cur", "new", "tmp"}) {
            EXPECT_TRUE(fs::is_directory(maildir_ / c.directory / sub));
        }
        EXPECT_TRUE(fs::is_regular_file(maildir_ / c.directory / "maildirfolder"));
        EXPECT_EQ(zu::createMailbox(NameString(c.name), pathString(maildir_)), zu::Creation::existed);
    }
    // What another program made under a name no folder is made of is there
    // to use.
    store_test::makeMaildir(maildir_ / ".INBOX");
    EXPECT_EQ(zu::createMailbox(NameString("INBOX.INBOX"), pathString(maildir_)),
              zu::Creation::existed);
    // Something else in the way is not made into a mailbox.
    store_test::writeFile(maildir_ / ".File", "");
    EXPECT_FALSE(zu::createMailbox(NameString("File"), pathString(maildir_)));
    EXPECT_TRUE(fs::is_regular_file(maildir_ / ".File"));
    // A Maildir that is missing is made with its folder.
    EXPECT_EQ(zu::createMailbox(NameString("Sent"), pathString(scratch_.path() / "Fresh")),
              zu::Creation::created);
    EXPECT_TRUE(fs::is_directory(scratch_.path() / "Fresh/.Sent/cur"));
}

TEST_F(ChangesTest, FoldersAreListedAsTheMailboxArgumentTakesThem) {
    for (const char* folder : {".Sent", ".Lists.rexx", ".INBOX.x", ".archive", ".Entw&APw-rfe"}) {
        store_test::makeMaildir(maildir_ / folder);
    }
    // Not mailboxes the other functions open.
    fs::create_directory(maildir_ / ".NoCur");
    fs::create_directory(maildir_ / ".NoCur/new");
    store_test::makeMaildir(maildir_ / ".Trailing.");
    store_test::writeFile(maildir_ / ".File", "");
    fs::create_directory(maildir_ / "plain");
    const zu::Result<std::vector<std::string>> folders = zu::listFolders(pathString(maildir_));
    ASSERT_TRUE(folders) << store_test::why(folders);
    EXPECT_EQ(folders.value(), (std::vector<std::string>{"Entw&APw-rfe", "INBOX.INBOX.x",
                                                         "Lists.rexx", "Sent", "archive"}));
    EXPECT_FALSE(zu::listFolders(pathString(scratch_.path() / "none")));
}

// A reference stays on its message for the whole open: an open that took a
// kept reading as a hint, asked for an identifier the hint lacks, reads the
// Maildir anew, and what was found before is still the same message, its
// identifier still readable.
TEST_F(ChangesTest, AReferenceStaysOnItsMessageWhenTheOpenReadsAnew) {
    deliver("new/1.a", "one\n");
    deliver("new/2.b", "two\n");
    deliver("new/3.c", "three\n");
    {
        zu::Mailbox counted(cache_);
        ASSERT_TRUE(openInbox(counted));
        ASSERT_EQ(counted.count(), 3);
    }
    // Delivered by another program: first in delivery order.
    deliver("new/0.z", "zero\n");
    zu::MailboxByIdentifier mailbox(cache_);
    ASSERT_TRUE(openInbox(mailbox));
    const std::optional<MessageRef> second = mailbox.find(NameString("2.b"));
    ASSERT_TRUE(second);
    const std::string_view identifier = mailbox.uidl(*second);
    const std::uint64_t readings = cache_.readingsMade();
    const std::optional<MessageRef> newest = mailbox.find(NameString("0.z"));
    ASSERT_TRUE(newest);
    EXPECT_EQ(cache_.readingsMade(), readings + 1) << "read anew for the identifier";
    EXPECT_EQ(identifier, "2.b");
    EXPECT_EQ(mailbox.uidl(*second), "2.b");
    EXPECT_TRUE(mailbox.remove(*second));
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(store_test::entriesOf(maildir_ / "new"),
              (std::vector<std::string>{"0.z", "1.a", "3.c"}));
}

}  // namespace
