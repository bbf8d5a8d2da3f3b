// The store when a system call fails, or another program acts in the middle
// of a scan. The calls are made to fail through the link-time wrappers in
// fault_injection.cc.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "external/mailbox.h"
#include "fault_injection.h"
#include "fileio/rename.h"
#include "maildir/listing_cache.h"
#include "maildir_fixture.h"

namespace {

namespace fs = store_test::fs;
using zu::MessageRef;
using zu::NameString;
using store_faults::Call;
using store_faults::Fault;
using store_faults::Injection;
using store_test::pathString;

// Larger than one in-kernel copy step, so a copy takes several calls.
constexpr std::size_t largeMessage = 3 * 1024 * 1024 / 2;

std::string messageOf(std::size_t size) {
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; bytes.size() < size; ++i) {
        bytes += static_cast<char>(i * 7 % 256);
        if (i % 70 == 0) {
            bytes += "\r\n";
        }
    }
    bytes.resize(size);
    return bytes;
}

// A delivery with calls made to fail: a message of `size` bytes, to a
// Maildir without tmp/ if so asked.
struct StepFailure {
    const char* what;
    std::vector<Fault> faults;
    std::size_t size = 100;
    bool withoutTmp = false;
};

class FaultTest : public store_test::MaildirTest {
protected:
    // Everything in the Maildir goes; cur/, new/ and tmp/ are made again.
    void clearMaildir() const {
        store_test::emptyDirectory(maildir_);
        store_test::makeMaildir(maildir_);
    }

    [[nodiscard]] std::vector<std::string> delivered() const {
        return store_test::entriesOf(maildir_ / "new");
    }

    [[nodiscard]] bool tmpIsEmpty() const {
        return !fs::exists(maildir_ / "tmp") || store_test::entriesOf(maildir_ / "tmp").empty();
    }

    // Clears the Maildir (takes tmp/ away too if the step says so), then
    // stores `content` from the source file while the step's faults are
    // injected, checking that each fault was hit and that the mailbox
    // closes. Returns what store answered; nothing when the Maildir could
    // not be opened.
    [[nodiscard]] std::optional<bool> storeWithFaults(const StepFailure& step,
                                                      const std::string& content) const {
        clearMaildir();
        if (step.withoutTmp) {
            fs::remove(maildir_ / "tmp");
        }
        store_test::writeFile(source_, content);
        zu::MailboxForDelivery mailbox;
        if (!openInbox(mailbox)) {
            ADD_FAILURE() << "cannot open the Maildir";
            return std::nullopt;
        }
        bool stored = false;
        {
            const Injection injection(step.faults);
            stored = mailbox.store(pathString(source_)).ok();
            for (std::size_t i = 0; i < step.faults.size(); ++i) {
                EXPECT_GE(injection.injected(i), 1) << "fault " << i << " never hit";
            }
        }
        EXPECT_TRUE(mailbox.close());
        return stored;
    }

    fs::path source_ = scratch_.path() / "message.eml";
};

// ---- delivery --------------------------------------------------------------

// Also shows that the wrappers see the calls the store's static library makes.
TEST_F(FaultTest, DeliveryFlushesTheFileThenLinksItThenFlushesNew) {
    store_test::writeFile(source_, "Subject: x\r\n\r\nbody\r\n");
    zu::MailboxForDelivery mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    std::vector<std::string> journal;
    {
        const Injection recording;
        ASSERT_TRUE(mailbox.store(pathString(source_)));
        journal = recording.journal();
    }
    ASSERT_TRUE(mailbox.close());
    ASSERT_EQ(delivered().size(), 1U);
    const std::string name = delivered()[0];
    const std::string tmpFile = (maildir_ / "tmp" / name).string();
    const std::string newFile = (maildir_ / "new" / name).string();

    const auto at = [&](const std::string& entry) {
        return std::find(journal.begin(), journal.end(), entry) - journal.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(journal.size());
    const auto fileFlushed = at("fsync " + tmpFile);
    const auto fileClosed = at("close " + tmpFile);
    const auto linked = at("linkat " + tmpFile + " " + newFile);
    const auto newFlushed = at("fsync " + (maildir_ / "new").string());
    EXPECT_LT(fileFlushed, end) << testing::PrintToString(journal);
    EXPECT_LT(fileFlushed, fileClosed);
    EXPECT_LT(fileClosed, linked);
    EXPECT_LT(linked, newFlushed);
    EXPECT_LT(newFlushed, end);
    EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(FaultTest, FailedStepLeavesNothingBehind) {
    const fs::path tmp = maildir_ / "tmp";
    const fs::path fresh = maildir_ / "new";
    const auto inTmp = [&] { return store_faults::fileIn(tmp); };
    const StepFailure failures[] = {
        {"in-kernel copy fails", {{Call::copyFileRange, inTmp(), EIO}}},
        {"in-kernel copy fails after copying part",
         {{Call::copyFileRange, inTmp(), EIO, 1}},
         largeMessage},
        {"unsupported in-kernel copy, then write fails",
         {{Call::copyFileRange, inTmp(), ENOSYS, 0, -1}, {Call::write, inTmp(), EIO}}},
        {"disk fills during the copy by hand",
         {{Call::copyFileRange, inTmp(), EXDEV, 0, -1}, {Call::write, inTmp(), ENOSPC, 3}},
         largeMessage},
        {"flushing the file fails", {{Call::fsync, inTmp(), EIO}}},
        {"closing the file fails", {{Call::close, inTmp(), EIO}}},
        {"linking into new/ fails", {{Call::linkat, store_faults::directory(fresh), EIO}}},
        {"no hard links, and the rename fails",
         {{Call::linkat, store_faults::directory(fresh), EPERM},
          {Call::renameat2, store_faults::directory(fresh), EIO}}},
        {"flushing new/ fails", {{Call::fsync, store_faults::directory(fresh), EIO}}},
        {"creating tmp/ fails",
         {{Call::mkdirat, store_faults::directory(maildir_), EACCES}},
         100,
         true},
    };
    for (const StepFailure& failure : failures) {
        SCOPED_TRACE(failure.what);
        const std::string content = messageOf(failure.size);
        const std::optional<bool> stored = storeWithFaults(failure, content);
        ASSERT_TRUE(stored.has_value());
        EXPECT_FALSE(*stored);
        EXPECT_TRUE(delivered().empty()) << testing::PrintToString(delivered());
        EXPECT_TRUE(tmpIsEmpty());
        EXPECT_EQ(store_test::readFile(source_), content);
    }
}

// Errors the delivery gets over: it retries, or takes another way.
TEST_F(FaultTest, RecoverableStepStillDelivers) {
    const fs::path tmp = maildir_ / "tmp";
    const fs::path fresh = maildir_ / "new";
    const auto inTmp = [&] { return store_faults::fileIn(tmp); };
    const StepFailure recoveries[] = {
        {"in-kernel copy unsupported", {{Call::copyFileRange, inTmp(), ENOSYS, 0, -1}}, largeMessage},
        {"in-kernel copy across file systems refused, short writes",
         {{Call::copyFileRange, inTmp(), EXDEV, 0, -1},
          {Call::write, inTmp(), 0, 0, -1, 4000}},
         largeMessage},
        {"interrupted write", {{Call::copyFileRange, inTmp(), EINVAL, 0, -1}, {Call::write, inTmp(), EINTR}}},
        {"interrupted in-kernel copy", {{Call::copyFileRange, inTmp(), EINTR}}},
        {"interrupted flush of the file", {{Call::fsync, inTmp(), EINTR}}},
        {"interrupted flush of new/", {{Call::fsync, store_faults::directory(fresh), EINTR}}},
        {"no hard links: rename without replacing",
         {{Call::linkat, store_faults::directory(fresh), EPERM}}},
        {"the name is taken in new/", {{Call::linkat, store_faults::directory(fresh), EEXIST}}},
    };
    for (const StepFailure& recovery : recoveries) {
        SCOPED_TRACE(recovery.what);
        const std::string content = messageOf(recovery.size);
        const std::optional<bool> stored = storeWithFaults(recovery, content);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(*stored);
        ASSERT_EQ(delivered().size(), 1U);
        EXPECT_TRUE(store_test::readFile(maildir_ / "new" / delivered()[0]) == content);
        EXPECT_TRUE(tmpIsEmpty());
    }
}


// ---- close -----------------------------------------------------------------

// The flush of what a removal changed is reported by close, whether close is
// called or left to the destructor (which cannot report it).
TEST_F(FaultTest, CloseReportsAFailedFlushOfAChangedDirectory) {
    struct Case {
        const char* what;
        const char* removedFrom;  // nullptr: nothing removed
        const char* failingFlush;
        bool closes;
    };
    const Case cases[] = {
        {"removed from new/, flushing new/ fails", "new", "new", false},
        {"removed from cur/, flushing cur/ fails", "cur", "cur", false},
        {"removed from cur/, new/ unchanged", "cur", "new", true},
        {"nothing removed", nullptr, "new", true},
    };
    for (const Case& c : cases) {
        for (const bool byDestructor : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byDestructor ? ", closed by the destructor" : ""));
            clearMaildir();
            deliver("new/1.a", "a\n");
            deliver("cur/2.b:2,S", "b\n");
            const Injection injection(
                {{Call::fsync, store_faults::directory(maildir_ / c.failingFlush), EIO, 0, -1}});
            {
                zu::Mailbox mailbox;
                ASSERT_TRUE(openInbox(mailbox));
                if (c.removedFrom != nullptr) {
                    const std::int32_t n = std::string(c.removedFrom) == "new" ? 1 : 2;
                    ASSERT_TRUE(mailbox.remove(*mailbox.find(n)));
                }
                if (!byDestructor) {
                    const zu::Done closed = mailbox.close();
                    EXPECT_EQ(closed.ok(), c.closes);
                    if (!c.closes) {
                        EXPECT_EQ(closed.failure().text(),
                                  "cannot flush " + (maildir_ / c.failingFlush).string() +
                                      ": Input/output error");
                    }
                }
            }
            EXPECT_EQ(injection.injected(0), c.closes ? 0 : 1);
        }
    }
}

TEST_F(FaultTest, CloseFlushesTheDirectoryARemovalChanged) {
    deliver("new/1.a", "a\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // Moved by a mail reader: the removal changes cur/, not new/.
    fs::rename(maildir_ / "new/1.a", maildir_ / "cur/1.a:2,S");
    const Injection recording;
    ASSERT_TRUE(mailbox.remove(*mailbox.find(1)));
    EXPECT_FALSE(mailbox.remove(*mailbox.find(1)));
    EXPECT_TRUE(mailbox.close());
    const std::vector<std::string> expected = {"fsync " + (maildir_ / "cur").string()};
    std::vector<std::string> flushes;
    std::copy_if(recording.journal().begin(), recording.journal().end(),
                 std::back_inserter(flushes),
                 [](const std::string& entry) { return entry.rfind("fsync ", 0) == 0; });
    EXPECT_EQ(flushes, expected);
}

// Opening again closes the earlier open as close() or the destructor
// does: a removal it made is flushed before the next open.
TEST_F(FaultTest, OpeningAgainFlushesWhatTheEarlierOpenChanged) {
    deliver("new/1.a", "a\n");
    deliver("new/2.b", "b\n");
    const Injection recording;
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_TRUE(mailbox.remove(*mailbox.find(1)));
    ASSERT_TRUE(openInbox(mailbox));
    const std::string flush = "fsync " + (maildir_ / "new").string();
    EXPECT_NE(std::find(recording.journal().begin(), recording.journal().end(), flush),
              recording.journal().end())
        << testing::PrintToString(recording.journal());
    EXPECT_TRUE(mailbox.close());
}

// Removing many messages flushes each directory they changed once, after
// the last removal, and close() flushes nothing more; a flush that fails
// is reported with the removals, which were made.
TEST_F(FaultTest, RemovingManyFlushesEachChangedDirectoryOnce) {
    struct Case {
        const char* what;
        std::vector<const char*> files;
        std::vector<const char*> flushed;
        const char* failingFlush;  // nullptr: none fails
    };
    const Case cases[] = {
        {"from new/ alone", {"new/1.a", "new/2.b", "new/3.c"}, {"new"}, nullptr},
        {"from new/ and cur/", {"new/1.a", "cur/2.b:2,S", "new/3.c", "cur/4.d:2,"},
         {"new", "cur"}, nullptr},
        // A failed flush is not journaled; it is counted below.
        {"flushing cur/ fails", {"new/1.a", "cur/2.b:2,S", "cur/3.c:2,"}, {"new"}, "cur"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearMaildir();
        for (const char* file : c.files) {
            deliver(file);
        }
        zu::MailboxByIdentifier mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        std::vector<MessageRef> messages;
        for (const char* file : c.files) {
            const std::string unique = fs::path(file).filename().string().substr(0, 3);
            messages.push_back(*mailbox.find(NameString(unique)));
        }
        std::vector<Fault> faults;
        if (c.failingFlush != nullptr) {
            faults.push_back(
                {Call::fsync, store_faults::directory(maildir_ / c.failingFlush), EIO, 0, -1});
        }
        const Injection injection(faults);
        const zu::Removal removal = mailbox.removeAll(messages);
        EXPECT_EQ(removal.removed, static_cast<std::int32_t>(c.files.size()));
        EXPECT_EQ(removal.flush.has_value(), c.failingFlush != nullptr);
        if (removal.flush) {
            EXPECT_EQ(injection.injected(0), 1);
            EXPECT_EQ(removal.flush->text(), "cannot flush " + (maildir_ / c.failingFlush).string() +
                                                 ": Input/output error");
        }
        EXPECT_TRUE(mailbox.close());
        std::vector<std::string> flushes;
        std::copy_if(injection.journal().begin(), injection.journal().end(),
                     std::back_inserter(flushes),
                     [](const std::string& entry) { return entry.rfind("fsync ", 0) == 0; });
        std::vector<std::string> expected;
        for (const char* sub : c.flushed) {
            expected.push_back("fsync " + (maildir_ / sub).string());
        }
        EXPECT_EQ(flushes, expected);
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
    }
}

// ---- the scan ----------------------------------------------------------------

// How the cache may see the Maildir's directories: the process's own cache
// on the real clock (their times are too young to trust), a cache whose
// clock is set ahead (every time is old enough to trust), and a network file
// system (times are never trusted).
enum class View { processCache, trustedTimes, networkFileSystem };

const char* nameOf(View view) {
    switch (view) {
    case View::processCache:
        return "process cache";
    case View::trustedTimes:
        return "times trusted";
    case View::networkFileSystem:
        return "network file system";
    }
    return "?";
}

zu::maildir::ListingCache& cacheFor(View view) {
    using store_test::FileSystem;
    static store_test::TestEnvironment local(FileSystem::local);
    static store_test::TestEnvironment remote(FileSystem::network);
    static zu::maildir::ListingCache trusting(local);
    static zu::maildir::ListingCache network(remote);
    local.followWallClock(std::chrono::hours(1));
    remote.followWallClock(std::chrono::hours(1));
    switch (view) {
    case View::processCache:
        return zu::maildir::processListingCache();
    case View::trustedTimes:
        return trusting;
    case View::networkFileSystem:
        return network;
    }
    return zu::maildir::processListingCache();
}

// Another program acts right after open has read one of the directories to
// its end: it moves a message from new/ to cur/, flags one in cur/ or deletes
// one. A message that is still there is listed exactly once, with or without
// entry types from the directory, and is found.
TEST_F(FaultTest, OtherProgramActingDuringTheScanOfOpen) {
    struct Case {
        const char* what;
        const char* actsAfterReading;
        const char* from;
        const char* to;  // nullptr: deleted
        std::vector<std::string> listed;
    };
    const std::vector<std::string> all = {"4.other", "5.moving", "6.staying"};
    const Case cases[] = {
        {"moves new to cur", "new", "new/5.moving", "cur/5.moving:2,S", all},
        {"moves new to cur", "cur", "new/5.moving", "cur/5.moving:2,S", all},
        {"flags in cur", "cur", "cur/4.other:2,S", "cur/4.other:2,FS", all},
        // Listed from the directory entry (each entry is looked at as it is
        // read, before the deletion), then found gone.
        {"deletes from cur", "cur", "cur/4.other:2,S", nullptr, all},
    };
    for (const View view : {View::processCache, View::trustedTimes, View::networkFileSystem}) {
        for (const Case& c : cases) {
            for (const bool unknownTypes : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << nameOf(view) << ": " << c.what << " after reading "
                             << c.actsAfterReading << (unknownTypes ? ", unknown types" : ""));
                clearMaildir();
                deliver("new/5.moving", "m\n");
                deliver("cur/4.other:2,S", "o\n");
                deliver("new/6.staying", "s\n");
                const auto act = [&] {
                    if (c.to != nullptr) {
                        fs::rename(maildir_ / c.from, maildir_ / c.to);
                    } else {
                        fs::remove(maildir_ / c.from);
                    }
                };
                const std::string other = std::string(c.actsAfterReading) == "new" ? "cur" : "new";
                const Injection injection(
                    {}, {{store_faults::directory(maildir_ / c.actsAfterReading), unknownTypes,
                          act},
                         {store_faults::directory(maildir_ / other), unknownTypes, nullptr}});
                zu::Mailbox mailbox(cacheFor(view));
                ASSERT_TRUE(openInbox(mailbox));
                EXPECT_EQ(uniquesOf(mailbox), c.listed);
                for (std::int32_t n = 1; n <= mailbox.count(); ++n) {
                    const std::string uidl(mailbox.uidl(*mailbox.find(n)));
                    const bool exists = !store_test::filesWithUnique(maildir_, uidl).empty();
                    EXPECT_EQ(mailbox.size(*mailbox.find(n)).ok(), exists) << uidl;
                    if (c.to != nullptr) {
                        EXPECT_TRUE(exists) << uidl;
                    }
                }
                EXPECT_TRUE(mailbox.close());
            }
        }
    }
}

// A network file system's client may answer a status query from attributes
// it cached: new/ looks unchanged although a message left it during the
// scan. There the check for messages moved during the scan runs all the
// same, and nothing is kept.
TEST_F(FaultTest, OnANetworkFileSystemTheMovedDuringScanCheckAlwaysRuns) {
    deliver("new/5.moving", "m\n");
    deliver("cur/4.other:2,S", "o\n");
    const auto move = [&] { fs::rename(maildir_ / "new/5.moving", maildir_ / "cur/5.moving:2,S"); };
    const Injection injection({}, {{store_faults::directory(maildir_ / "new"), false, move}},
                              {store_faults::directory(maildir_ / "new")});
    zu::maildir::ListingCache& cache = cacheFor(View::networkFileSystem);
    zu::Mailbox mailbox(cache);
    ASSERT_TRUE(openInbox(mailbox));
    EXPECT_EQ(uniquesOf(mailbox), (std::vector<std::string>{"4.other", "5.moving"}));
    EXPECT_EQ(contentOf(mailbox, "5.moving"), "m\n");
    EXPECT_TRUE(mailbox.close());
    const auto first = cache.readingOf(maildir_.string());
    ASSERT_TRUE(first);
    const auto second = cache.readingOf(maildir_.string());
    ASSERT_TRUE(second);
    EXPECT_NE(second->get(), first->get());
}

// A reading is kept only when the directories are the same after it as
// before it: a change in the middle is not hidden behind old times.
TEST_F(FaultTest, AReadingChangedWhileReadIsNotKept) {
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a delivery while cur/ is read" : "nothing changes");
        clearMaildir();
        deliver("new/1.a", "a\n");
        deliver("cur/2.b:2,S", "b\n");
        store_test::TestEnvironment environment;
        environment.followWallClock(std::chrono::hours(1));
        zu::maildir::ListingCache cache(environment);
        const auto deliverNow = [&] { deliver("new/3.c", "c\n"); };
        const Injection injection(
            {}, {{store_faults::directory(maildir_ / "cur"), false,
                  changed ? std::function<void()>(deliverNow) : std::function<void()>()}});
        const auto first = cache.readingOf(maildir_.string());
        ASSERT_TRUE(first);
        EXPECT_EQ((*first)->count(), 2);
        const auto second = cache.readingOf(maildir_.string());
        ASSERT_TRUE(second);
        EXPECT_EQ(*second == *first, !changed);
        EXPECT_EQ((*second)->count(), changed ? 3 : 2);
    }
}

// A listing that misses entries would give messages the wrong numbers.
TEST_F(FaultTest, OpenFailsWhenReadingADirectoryFails) {
    deliver("new/1.a", "a\n");
    deliver("cur/2.b:2,S", "b\n");
    for (const char* failing : {"new", "cur"}) {
        SCOPED_TRACE(failing);
        for (const int skip : {0, 1, 2}) {
            const Injection injection(
                {{Call::readdir, store_faults::directory(maildir_ / failing), EIO, skip}});
            zu::Mailbox mailbox;
            const zu::Done opened = openInbox(mailbox);
            ASSERT_FALSE(opened) << "after " << skip << " entries";
            EXPECT_NE(opened.failure().text().find("cannot read " + maildir_.string()),
                      std::string::npos)
                << opened.failure().text();
            EXPECT_EQ(injection.injected(0), 1);
        }
    }
}

// ---- twins that cannot be renamed apart ------------------------------------

// Where the rename that would give a twin a name of its own fails, the
// shared identifier reaches neither twin; by number each is still its own,
// and when one twin's file has gone, the other's is never taken for it.
TEST_F(FaultTest, TwinsThatCannotBeRenamedAreNeverTakenForEachOther) {
    struct Case {
        const char* what;
        std::string first;   // message 1
        std::string second;  // message 2
        const char* renamedIn;
        int error;
    };
    const Case cases[] = {
        {"new/ and cur/, new/ cannot be written", "new/5.dup", "cur/5.dup:2,S", "new", EACCES},
        {"two in cur/, on a read-only file system", "cur/5.dup:2,FS", "cur/5.dup:2,S", "cur",
         EROFS},
    };
    for (const Case& c : cases) {
        for (const int vanishing : {1, 2}) {
            SCOPED_TRACE(testing::Message() << c.what << ", message " << vanishing << " vanishes");
            clearMaildir();
            deliver(c.first, "first\n");
            deliver(c.second, "second\n");
            const Injection injection(
                {{Call::renameat2, store_faults::directory(maildir_ / c.renamedIn), c.error, 0,
                  -1}});
            zu::Mailbox mailbox;
            ASSERT_TRUE(openInbox(mailbox));
            ASSERT_EQ(mailbox.count(), 2);
            EXPECT_FALSE(mailbox.find(NameString("5.dup")));
            EXPECT_GE(injection.injected(0), 1);
            EXPECT_EQ(contentOf(mailbox, 1), "first\n");
            EXPECT_EQ(contentOf(mailbox, 2), "second\n");

            const std::string& gone = vanishing == 1 ? c.first : c.second;
            const std::string& stays = vanishing == 1 ? c.second : c.first;
            fs::remove(maildir_ / gone);
            const MessageRef lost = *mailbox.find(vanishing);
            EXPECT_FALSE(mailbox.size(lost));
            EXPECT_FALSE(mailbox.openFile(lost));
            const zu::Done removed = mailbox.remove(lost);
            ASSERT_FALSE(removed);
            EXPECT_NE(removed.failure().text().find("5.dup"), std::string::npos)
                << removed.failure().text();
            const std::string staysContent = vanishing == 1 ? "second\n" : "first\n";
            EXPECT_EQ(store_test::readFile(maildir_ / stays), staysContent);
            EXPECT_EQ(contentOf(mailbox, 3 - vanishing), staysContent);
            EXPECT_TRUE(mailbox.close());
        }
    }
}

// The fresh name a twin is given is taken by another program just before
// the rename: nothing is replaced, and the twins keep sharing their name.
TEST_F(FaultTest, RenamingATwinApartNeverReplacesAFile) {
    deliver("new/5.dup", "new twin\n");
    deliver("cur/5.dup:2,S", "cur twin\n");
    std::string taken;
    const auto takeTheName = [&](const std::string& target) {
        taken = target;
        store_test::writeFile(target, "someone else's\n");
    };
    const Injection injection({{Call::renameat2, store_faults::directory(maildir_ / "new"), 0, 0,
                                1, 0, takeTheName}});
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_EQ(mailbox.count(), 2);
    EXPECT_FALSE(mailbox.find(NameString("5.dup")));
    EXPECT_EQ(injection.injected(0), 1);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(store_test::readFile(taken), "someone else's\n");
    EXPECT_EQ(store_test::readFile(maildir_ / "new/5.dup"), "new twin\n");
    EXPECT_EQ(store_test::readFile(maildir_ / "cur/5.dup:2,S"), "cur twin\n");
    EXPECT_EQ(contentOf(mailbox, 1), "new twin\n");
    EXPECT_EQ(contentOf(mailbox, 2), "cur twin\n");
    EXPECT_TRUE(mailbox.close());
}

// ---- file systems that refuse RENAME_NOREPLACE ------------------------------

// Network file systems (FUSE mounts of GlusterFS or sshfs) refuse the flag
// with EINVAL, and some refuse hard links too: renames then link and unlink,
// or look and rename, and still never replace what is at the target.
class NoReplaceRefusedTest : public FaultTest, public testing::WithParamInterface<bool> {
protected:
    [[nodiscard]] std::vector<Fault> faults() const {
        std::vector<Fault> armed{{Call::renameat2, store_faults::anyDescriptor(), EINVAL, 0, -1}};
        if (!GetParam()) {
            armed.push_back({Call::linkat, store_faults::anyDescriptor(), EPERM, 0, -1});
        }
        return armed;
    }
};

TEST_P(NoReplaceRefusedTest, ATakenNameIsNeverReplaced) {
    deliver("cur/a", "a\n");
    deliver("cur/b", "b\n");
    const zu::fileio::UniqueFd cur = store_test::openDirectory(maildir_ / "cur");
    const Injection injection(faults());
    errno = 0;
    EXPECT_FALSE(zu::fileio::renameNoReplace(cur.get(), "a", cur.get(), "b"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(store_test::entriesOf(maildir_ / "cur"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store_test::readFile(maildir_ / "cur/b"), "b\n");
    EXPECT_TRUE(zu::fileio::renameNoReplace(cur.get(), "a", cur.get(), "c"));
    EXPECT_EQ(store_test::entriesOf(maildir_ / "cur"), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(store_test::readFile(maildir_ / "cur/c"), "a\n");
    EXPECT_GE(injection.injected(0), 2);
}

TEST_P(NoReplaceRefusedTest, FlagsMovesTwinsAndNewMailboxesWork) {
    deliver("new/1.a", "one\n");
    deliver("new/5.dup", "new twin\n");
    deliver("cur/5.dup:2,S", "cur twin\n");
    store_test::makeMaildir(maildir_ / ".Archive");
    const Injection injection(faults());
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_EQ(mailbox.count(), 3);
    // The twin in new/ got a name of its own, so the identifier reaches one.
    ASSERT_TRUE(mailbox.find(NameString("5.dup")));
    EXPECT_EQ(contentOf(mailbox, "5.dup"), "cur twin\n");
    const zu::Done set = mailbox.setFlags(*mailbox.find(NameString("1.a")), "RS");
    EXPECT_TRUE(set) << store_test::why(set);
    const zu::Done moved = mailbox.move(*mailbox.find(NameString("1.a")), NameString("Archive"));
    EXPECT_TRUE(moved) << store_test::why(moved);
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(store_test::filesWithUnique(maildir_ / ".Archive", "1.a"),
              std::vector<std::string>{"cur/1.a:2,RS"});
    EXPECT_EQ(store_test::filesWithUnique(maildir_, "1.a"), std::vector<std::string>{});
    EXPECT_EQ(store_test::entriesOf(maildir_ / "new").size(), 1U);

    EXPECT_EQ(zu::createMailbox(NameString("Sent"), pathString(maildir_)), zu::Creation::created);
    EXPECT_TRUE(fs::is_directory(maildir_ / ".Sent/cur"));
    EXPECT_GE(injection.injected(0), 3);
}

INSTANTIATE_TEST_SUITE_P(HardLinks, NoReplaceRefusedTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "withHardLinks" : "withoutHardLinks";
                         });

}  // namespace
