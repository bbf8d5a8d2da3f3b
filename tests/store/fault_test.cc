// The store when a system call fails, or another program acts in the middle
// of a scan. The calls are made to fail through the link-time wrappers in
// fault_injection.cc.
#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "external/mailbox.h"
#include "fault_injection.h"
#include "maildir_fixture.h"

namespace {

namespace fs = store_test::fs;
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
        zu::Mailbox mailbox;
        if (!openInbox(mailbox)) {
            ADD_FAILURE() << "cannot open the Maildir";
            return std::nullopt;
        }
        bool stored = false;
        {
            const Injection injection(step.faults);
            stored = mailbox.store(pathString(source_));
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
    zu::Mailbox mailbox;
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
        SCOPED_TRACE(c.what);
        clearMaildir();
        deliver("new/1.a", "a\n");
        deliver("cur/2.b:2,S", "b\n");
        zu::Mailbox mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        const Injection injection(
            {{Call::fsync, store_faults::directory(maildir_ / c.failingFlush), EIO, 0, -1}});
        if (c.removedFrom != nullptr) {
            ASSERT_TRUE(mailbox.remove(std::string(c.removedFrom) == "new" ? 1 : 2));
        }
        EXPECT_EQ(mailbox.close(), c.closes);
        EXPECT_EQ(injection.injected(0), c.closes ? 0 : 1);
    }
}

TEST_F(FaultTest, CloseFlushesTheDirectoryARemovalChanged) {
    deliver("new/1.a", "a\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // Moved by a mail reader: the removal changes cur/, not new/.
    fs::rename(maildir_ / "new/1.a", maildir_ / "cur/1.a:2,S");
    const Injection recording;
    ASSERT_TRUE(mailbox.remove(1));
    EXPECT_FALSE(mailbox.remove(1));
    EXPECT_TRUE(mailbox.close());
    const std::vector<std::string> expected = {"fsync " + (maildir_ / "cur").string()};
    std::vector<std::string> flushes;
    std::copy_if(recording.journal().begin(), recording.journal().end(),
                 std::back_inserter(flushes),
                 [](const std::string& entry) { return entry.rfind("fsync ", 0) == 0; });
    EXPECT_EQ(flushes, expected);
}

// ---- the scan ----------------------------------------------------------------

// Another program acts right after open has read one of the directories to
// its end: it moves a message from new/ to cur/, flags one in cur/ or deletes
// one. A message that is still there is listed exactly once, with or without
// entry types from the directory.
TEST_F(FaultTest, OtherProgramActingDuringTheScanOfOpen) {
    struct Case {
        const char* what;
        const char* actsAfterReading;
        const char* from;
        const char* to;  // nullptr: deleted
        std::vector<std::string> listed;
        std::vector<std::string> listedWithUnknownTypes;
    };
    const std::vector<std::string> all = {"4.other", "5.moving", "6.staying"};
    const Case cases[] = {
        {"moves new to cur", "new", "new/5.moving", "cur/5.moving:2,S", all, all},
        {"moves new to cur", "cur", "new/5.moving", "cur/5.moving:2,S", all, all},
        {"flags in cur", "cur", "cur/4.other:2,S", "cur/4.other:2,FS", all, all},
        // Listed from the directory entry, then found gone.
        {"deletes from cur", "cur", "cur/4.other:2,S", nullptr, all, {"5.moving", "6.staying"}},
    };
    for (const Case& c : cases) {
        for (const bool unknownTypes : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << " after reading " << c.actsAfterReading
                                            << (unknownTypes ? ", unknown types" : ""));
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
                {}, {{store_faults::directory(maildir_ / c.actsAfterReading), unknownTypes, act},
                     {store_faults::directory(maildir_ / other), unknownTypes, nullptr}});
            zu::Mailbox mailbox;
            ASSERT_TRUE(openInbox(mailbox));
            EXPECT_EQ(walk(mailbox), unknownTypes ? c.listedWithUnknownTypes : c.listed);
            for (std::int32_t n = 1; n <= mailbox.count; ++n) {
                const std::string file(mailbox.fileName(n).view());
                EXPECT_EQ(mailbox.present(n), fs::exists(file)) << file;
                if (c.to != nullptr) {
                    EXPECT_TRUE(mailbox.present(n)) << file;
                }
            }
            EXPECT_TRUE(mailbox.close());
        }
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
            EXPECT_FALSE(openInbox(mailbox)) << "after " << skip << " entries";
            EXPECT_EQ(injection.injected(0), 1);
        }
    }
}

}  // namespace
