// A root process acting as a Maildir's owner: only the calling thread
// changes, and it is itself again on every way out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "maildir_fixture.h"

namespace {

using store_test::fs::path;
using zu::Mailbox;
using zu::NameString;

// Numeric ids are enough for chown, so no account by this name has to exist. What matters to the
// tests is that the id differs from 0.
constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// The calling thread's file-system user id, as the kernel tells it.
uid_t fileSystemUserOfThisThread() {
    // Linux keeps credentials per thread; /proc/self would show those of the process's main thread
    // instead.
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The line holds four ids, real, effective, saved and file-system: "Uid: 0 0 0 65534"
        // gives 65534.
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            uid_t real = 0, effective = 0, saved = 0, fileSystem = 0;
            ids >> real >> effective >> saved >> fileSystem;
            return fileSystem;
        }
    }
    // Reached when the file can't be read or has no Uid line. The value equals neither 0 nor
    // nobody, so comparisons with either fail.
    return static_cast<uid_t>(-1);
}

// Tries a real open because the kernel checks that against the file-system ids, whereas access()
// would go by the real user id. A missing file also gives false.
bool canOpen(const path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

class OwnerRightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to act as another user";
        }
        store_test::makeMaildir(users_);
        store_test::writeFile(users_ / "new/1.a", "Subject: nobody's\n\n");
        // The iterator yields what is below users_ but not users_ itself, which is why that gets
        // its own chown afterwards.
        for (const auto& entry : store_test::fs::recursive_directory_iterator(users_)) {
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nogroup), 0);
        }
        ASSERT_EQ(::chown(users_.c_str(), nobody, nogroup), 0);
        ASSERT_EQ(::chmod(users_.c_str(), 0700), 0);
        store_test::makeMaildir(roots_);
        store_test::writeFile(roots_ / "new/2.b", "Subject: root's\n\n");
        // Closed to nobody, so that opening it shows the thread has root's rights.
        ASSERT_EQ(::chmod(roots_.c_str(), 0700), 0);
        store_test::writeFile(secret_, "root only\n");
        ASSERT_EQ(::chmod(secret_.c_str(), 0600), 0);
    }

    [[nodiscard]] bool open(Mailbox& mailbox, const path& maildir) const {
        return mailbox.open(NameString("INBOX"), store_test::pathString(maildir)).ok();
    }

    // Must stay declared before the paths, whose initializers call scratch_.path().
    store_test::ScratchDir scratch_;
    path users_ = scratch_.path() / "users";
    path roots_ = scratch_.path() / "roots";
    path secret_ = scratch_.path() / "secret";
};

TEST_F(OwnerRightsTest, AnotherThreadKeepsRootsRightsWhileOneActsAsTheOwner) {
    std::mutex mutex;
    std::condition_variable changed;
    bool ownerOpen = false;
    bool otherDone = false;
    // Each result starts at the value its check rejects, so a thread that never stores one fails
    // the test.
    uid_t actingThreadUser = 0;
    bool actingThreadReadsSecret = true;
    uid_t actingThreadUserAfter = nobody;
    uid_t otherThreadUser = nobody;
    bool otherThreadOpensRoots = false;
    bool otherThreadReadsSecret = false;

    std::thread acting([&] {
        Mailbox mailbox;
        // The result is checked only after the handshake: leaving early on a failure would keep
        // the other thread waiting for ownerOpen forever.
        const zu::Done opened = mailbox.open(NameString("INBOX"), store_test::pathString(users_));
        actingThreadUser = fileSystemUserOfThisThread();
        actingThreadReadsSecret = canOpen(secret_);
        {
            std::unique_lock lock(mutex);
            ownerOpen = true;
            changed.notify_all();
            // Waiting releases the mutex but keeps the mailbox open, so the other thread's checks
            // run while this one still acts as the owner.
            changed.wait(lock, [&] { return otherDone; });
        }
        EXPECT_TRUE(opened);
        EXPECT_EQ(mailbox.count(), 1);
        EXPECT_TRUE(mailbox.close());
        actingThreadUserAfter = fileSystemUserOfThisThread();
    });
    std::thread other([&] {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ownerOpen; });
        }
        otherThreadUser = fileSystemUserOfThisThread();
        Mailbox mailbox;
        otherThreadOpensRoots = open(mailbox, roots_) && mailbox.count() == 1 && mailbox.close();
        otherThreadReadsSecret = canOpen(secret_);
        std::lock_guard lock(mutex);
        otherDone = true;
        changed.notify_all();
    });
    // The results are plain variables; joining both threads first makes reading them here free of
    // races.
    acting.join();
    other.join();

    EXPECT_EQ(actingThreadUser, nobody);
    EXPECT_FALSE(actingThreadReadsSecret);
    EXPECT_EQ(actingThreadUserAfter, 0U);
    EXPECT_EQ(otherThreadUser, 0U);
    EXPECT_TRUE(otherThreadOpensRoots);
    EXPECT_TRUE(otherThreadReadsSecret);
}

TEST_F(OwnerRightsTest, EveryWayOutActsAsTheCallerAgain) {
    struct Case {
        const char* label;
        std::function<void(Mailbox&)> run;
    };
    const std::vector<Case> cases = {
        {"closed", [&](Mailbox& m) { ASSERT_TRUE(open(m, users_)); ASSERT_TRUE(m.close()); }},
        {"destroyed open", [&](Mailbox& m) { ASSERT_TRUE(open(m, users_)); }},
        {"failed open of a folder the owner cannot reach",
         [&](Mailbox& m) {
             // Made after SetUp handed the tree to nobody, so it belongs to root, and mode 0700
             // shuts the owner of users_ out.
             store_test::makeMaildir(users_ / ".Locked");
             ASSERT_EQ(::chmod((users_ / ".Locked").c_str(), 0700), 0);
             const zu::Done opened = m.open(NameString("Locked"), store_test::pathString(users_));
             ASSERT_FALSE(opened);
             EXPECT_NE(opened.failure().text().find("Permission denied"), std::string::npos)
                 << opened.failure().text();
         }},
        {"opened again on root's own Maildir",
         [&](Mailbox& m) {
             ASSERT_TRUE(open(m, users_));
             ASSERT_TRUE(open(m, roots_));
             EXPECT_EQ(fileSystemUserOfThisThread(), 0U);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            // The inner scope destroys the mailbox before the checks below, which is what ends the
            // case that leaves it open. A failed ASSERT in a case returns from its lambda only, so
            // these checks still run.
            Mailbox mailbox;
            c.run(mailbox);
        }
        EXPECT_EQ(fileSystemUserOfThisThread(), 0U);
        EXPECT_TRUE(canOpen(secret_));
    }
}

TEST_F(OwnerRightsTest, CallerRightsLastWhileTheyLive) {
    Mailbox mailbox;
    ASSERT_TRUE(open(mailbox, users_));
    EXPECT_FALSE(canOpen(secret_));
    {
        // The result needs a name: a discarded temporary would end at the semicolon, and the
        // owner's rights would be back before the checks.
        const auto asCaller = mailbox.callerRights();
        EXPECT_EQ(fileSystemUserOfThisThread(), 0U);
        EXPECT_TRUE(canOpen(secret_));
    }
    EXPECT_EQ(fileSystemUserOfThisThread(), nobody);
    EXPECT_FALSE(canOpen(secret_));
    EXPECT_TRUE(mailbox.close());
}

}  // namespace
