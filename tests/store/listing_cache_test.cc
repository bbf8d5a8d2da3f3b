// Reusing the reading of an unchanged Maildir: when a reading is kept, that
// a kept one is served only while new/ and cur/ at the Maildir's path are
// still the directories read, unchanged, and that an open keeps its own
// reading whatever the cache does meanwhile. The cache's clock and its view
// of the file system are the test's own (see TestEnvironment): nothing here
// sleeps to let directory times age.
#include "maildir/listing_cache.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "external/mailbox.h"
#include "fileio/unique_fd.h"
#include "maildir_fixture.h"

namespace {

namespace fs = store_test::fs;
using store_test::FileSystem;
using store_test::TestEnvironment;
using zu::MessageRef;
using zu::NameString;
using zu::maildir::DirectoryState;
using zu::maildir::ListingCache;
using zu::maildir::Reading;

using SnapshotPtr = std::shared_ptr<const Reading>;

timespec at(time_t seconds, long nanoseconds = 0) { return timespec{seconds, nanoseconds}; }

// One tick of the clock directory times come from, and its lag: 50 ms
// where the times carry fractions of a second, two seconds where both are
// whole seconds.
TEST(SettledRule, CountsATickFromBothTimes) {
    struct Case {
        const char* what;
        timespec modified;
        timespec changed;
        timespec readAt;
        bool settled;
    };
    const Case cases[] = {
        {"both long before", at(1000, 5), at(1000, 5), at(1005), true},
        {"exactly 50 ms", at(1000, 300'000'000), at(1000, 300'000'000), at(1000, 350'000'000),
         true},
        {"modified a millisecond short of 50 ms", at(1000, 301'000'000), at(1000, 5),
         at(1000, 350'000'000), false},
        {"changed a millisecond short", at(1000, 5), at(1000, 301'000'000),
         at(1000, 350'000'000), false},
        {"50 ms across a second boundary", at(1000, 980'000'000), at(1000, 5),
         at(1001, 30'000'000), true},
        {"whole seconds: two seconds", at(1000), at(1000), at(1002), true},
        {"whole seconds: a millisecond short of two", at(1000), at(1000), at(1001, 999'000'000),
         false},
        {"one time whole, one fine: the fine tick", at(1000), at(1000, 5), at(1000, 60'000'000),
         true},
        {"times in the future", at(2000, 5), at(2000, 5), at(1010), false},
    };
    const TestEnvironment environment;
    for (const Case& c : cases) {
        const DirectoryState state{1, 10, c.modified, c.changed};
        EXPECT_EQ(environment.settled(state, c.readAt), c.settled) << c.what;
    }
}

class ListingCacheTest : public store_test::MaildirTest {
protected:
    [[nodiscard]] SnapshotPtr snapshot(ListingCache& cache, const fs::path& maildir) const {
        zu::Result<SnapshotPtr> taken = cache.readingOf(maildir.string());
        return taken ? *taken : nullptr;
    }
    [[nodiscard]] SnapshotPtr snapshot(ListingCache& cache) const {
        return snapshot(cache, maildir_);
    }

    // A cache that keeps every reading whose directories do not change
    // while it is read.
    ListingCache trustingCache() {
        environment_.setFileSystem(FileSystem::local);
        environment_.followWallClock(std::chrono::hours(1));
        return ListingCache(environment_);
    }

    TestEnvironment environment_;
};

// A reading is kept only when both directories' times, each of them, were
// settled when it began (a tick old, see Environment::settled); the clock
// stands at exactly that moment, or a millisecond before it.
TEST_F(ListingCacheTest, SettledRuleAtItsBoundary) {
    const auto touch = [](const fs::path& dir) {
        store_test::writeFile(dir / ".touch", "");
        fs::remove(dir / ".touch");
    };
    const auto chmodOnly = [](const fs::path& dir) { fs::permissions(dir, fs::perms::all); };
    const auto modifiedInTheFuture = [](const fs::path& dir) {
        const timespec future = store_test::shifted(
            store_test::latestDirectoryTime(dir.parent_path()), std::chrono::seconds(30));
        const timespec times[2] = {{0, UTIME_OMIT}, future};
        ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
    };
    struct Case {
        const char* what;
        const char* subdir;
        std::function<void(const fs::path&)> change;
    };
    const Case cases[] = {
        {"new/ changed last", "new", touch},
        {"cur/ changed last", "cur", touch},
        {"only the change time of new/", "new", chmodOnly},
        {"only the change time of cur/", "cur", chmodOnly},
        {"new/ modified in the future", "new", modifiedInTheFuture},
        {"cur/ modified in the future", "cur", modifiedInTheFuture},
    };
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store_test::awaitLaterFileTime(maildir_);
        c.change(maildir_ / c.subdir);
        const timespec latest = store_test::latestDirectoryTime(maildir_);
        for (const bool onTheBoundary : {true, false}) {
            SCOPED_TRACE(onTheBoundary ? "on the boundary" : "a nanosecond before it");
            ASSERT_NE(latest.tv_nsec, 0) << "this file system keeps fractions of a second";
            const std::chrono::nanoseconds age =
                std::chrono::milliseconds(onTheBoundary ? 50 : 49);
            environment_.startAt(store_test::shifted(latest, age));
            ListingCache cache(environment_);
            const SnapshotPtr first = snapshot(cache);
            ASSERT_TRUE(first);
            EXPECT_EQ(first->count(), 2);
            EXPECT_EQ(snapshot(cache) == first, onTheBoundary);
        }
    }
}

// A network file system's client may answer a status query from attributes
// it cached many seconds ago: equal times prove nothing there, and no
// reading stands for the Maildir.
TEST_F(ListingCacheTest, NothingIsTrustedOnANetworkFileSystem) {
    deliver("new/1.a");
    deliver("cur/2.b:2,S");
    for (const FileSystem fileSystem : {FileSystem::local, FileSystem::network}) {
        const bool local = fileSystem == FileSystem::local;
        SCOPED_TRACE(local ? "local" : "network");
        environment_.setFileSystem(fileSystem);
        environment_.followWallClock(std::chrono::hours(1));
        ListingCache cache(environment_);
        const SnapshotPtr first = snapshot(cache);
        ASSERT_TRUE(first);
        EXPECT_EQ(snapshot(cache) == first, local);

        zu::Mailbox mailbox(cache);
        ASSERT_TRUE(openInbox(mailbox));
        EXPECT_EQ(uniquesOf(mailbox), (std::vector<std::string>{"1.a", "2.b"}));
        EXPECT_TRUE(mailbox.close());
    }
}

// Removes a bind mount when it goes.
class BindMount {
public:
    BindMount(const fs::path& source, const fs::path& target) : target_(target) {
        mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~BindMount() {
        if (mounted_) {
            ::umount2(target_.c_str(), MNT_DETACH);
        }
    }
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    [[nodiscard]] bool mounted() const noexcept { return mounted_; }

private:
    fs::path target_;
    bool mounted_ = false;
};

// Whatever puts other contents at new/ or cur/, the next open reads them:
// a change by another program or by this package, a directory put in place
// of new/ without the Maildir directory's own times changing, or another
// Maildir put at the path. A link put at new/ makes open fail.
TEST_F(ListingCacheTest, AKeptReadingIsNeverServedAfterAChange) {
    const fs::path other = scratch_.path() / "other";
    const fs::path source = scratch_.path() / "mail.eml";
    store_test::writeFile(source, "stored\n");
    std::unique_ptr<BindMount> mount;
    struct Case {
        const char* what;
        std::function<void(ListingCache&)> change;
        std::vector<std::string> uniques;  // empty: open fails
        std::size_t count = 0;            // when the names cannot be known
    };
    const auto makeOtherNew = [&] {
        fs::create_directories(other);
        store_test::writeFile(other / "7.other", "other\n");
    };
    const Case cases[] = {
        {"another program delivers into new/",
         [&](ListingCache&) { deliver("new/3.c"); }, {"1.a", "2.b", "3.c"}},
        {"another program flags a message",
         [&](ListingCache&) { fs::rename(maildir_ / "cur/2.b:2,S", maildir_ / "cur/2.b:2,FS"); },
         {"1.a", "2.b"}},
        {"another program deletes a message",
         [&](ListingCache&) { fs::remove(maildir_ / "cur/2.b:2,S"); }, {"1.a"}},
        {"only the change time of cur/",
         [&](ListingCache&) { fs::permissions(maildir_ / "cur", fs::perms::all); }, {"1.a", "2.b"}},
        {"this package removes a message",
         [&](ListingCache& cache) {
             zu::Mailbox mailbox(cache);
             ASSERT_TRUE(openInbox(mailbox));
             ASSERT_TRUE(mailbox.remove(*mailbox.find(NameString("1.a"))));
             ASSERT_TRUE(mailbox.close());
         },
         {"2.b"}},
        {"this package stores a message",
         [&](ListingCache& cache) {
             zu::MailboxForDelivery mailbox(cache);
             ASSERT_TRUE(openInbox(mailbox));
             ASSERT_TRUE(mailbox.store(store_test::pathString(source)));
             ASSERT_TRUE(mailbox.close());
         },
         {}, 3},
        {"another directory renamed into new/",
         [&](ListingCache&) {
             makeOtherNew();
             fs::rename(maildir_ / "new", maildir_ / "new.old");
             fs::rename(other, maildir_ / "new");
         },
         {"2.b", "7.other"}},
        // new/ and cur/ themselves are untouched: only the path leads elsewhere.
        {"another Maildir renamed to the Maildir's path",
         [&](ListingCache&) {
             store_test::makeMaildir(other);
             store_test::writeFile(other / "new/8.x", "x\n");
             fs::rename(maildir_, scratch_.path() / "Maildir.old");
             fs::rename(other, maildir_);
         },
         {"8.x"}},
        {"a link put at new/",
         [&](ListingCache&) {
             fs::rename(maildir_ / "new", maildir_ / "new.real");
             fs::create_symlink("new.real", maildir_ / "new");
         },
         {}},
        // The very directories read, untouched, reached through links.
        {"links to new/ and cur/ at the Maildir's path",
         [&](ListingCache&) {
             fs::create_directories(other);
             fs::rename(maildir_, scratch_.path() / "Maildir.old");
             fs::create_symlink(scratch_.path() / "Maildir.old/new", other / "new");
             fs::create_symlink(scratch_.path() / "Maildir.old/cur", other / "cur");
             fs::rename(other, maildir_);
         },
         {}},
        // Neither new/ nor the Maildir directory changes at all.
        {"a directory mounted over new/",
         [&](ListingCache&) {
             makeOtherNew();
             mount = std::make_unique<BindMount>(other, maildir_ / "new");
             if (!mount->mounted()) {
                 GTEST_SKIP() << "cannot bind mount here";
             }
         },
         {"2.b", "7.other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mount.reset();
        fs::remove_all(maildir_);
        fs::remove_all(scratch_.path() / "Maildir.old");
        fs::remove_all(other);
        store_test::makeMaildir(maildir_);
        deliver("new/1.a");
        deliver("cur/2.b:2,S");
        ListingCache cache = trustingCache();
        {
            zu::Mailbox mailbox(cache);
            ASSERT_TRUE(openInbox(mailbox));
            ASSERT_EQ(uniquesOf(mailbox), (std::vector<std::string>{"1.a", "2.b"}));
            ASSERT_TRUE(mailbox.close());
        }
        const SnapshotPtr kept = snapshot(cache);
        ASSERT_TRUE(kept);
        ASSERT_EQ(snapshot(cache).get(), kept.get()) << "the reading was not kept";
        store_test::awaitLaterFileTime(maildir_);

        c.change(cache);
        if (testing::Test::IsSkipped()) {
            continue;
        }
        const bool opens = !c.uniques.empty() || c.count > 0;
        const SnapshotPtr after = snapshot(cache);
        EXPECT_NE(after.get(), kept.get());
        EXPECT_EQ(after != nullptr, opens);
        zu::Mailbox mailbox(cache);
        const zu::Done opened = openInbox(mailbox);
        ASSERT_EQ(opened.ok(), opens) << store_test::why(opened);
        if (c.count > 0) {
            EXPECT_EQ(mailbox.count(), static_cast<std::int32_t>(c.count));
        } else if (opens) {
            EXPECT_EQ(uniquesOf(mailbox), c.uniques);
        }
        if (opens) {
            // Acting on the messages goes to the directories now in place.
            for (std::int32_t n = 1; n <= mailbox.count(); ++n) {
                EXPECT_TRUE(mailbox.size(*mailbox.find(n))) << n;
            }
            EXPECT_TRUE(mailbox.close());
        }
    }
    mount.reset();
}

TEST_F(ListingCacheTest, KeepsAFewMaildirsTheLeastRecentlyUsedGoesFirst) {
    std::vector<fs::path> maildirs;
    for (std::size_t m = 0; m <= ListingCache::capacity; ++m) {
        maildirs.push_back(scratch_.path() / ("Maildir" + std::to_string(m)));
        store_test::makeMaildir(maildirs.back());
        store_test::writeFile(maildirs.back() / "new/1.a", "a\n");
    }
    ListingCache cache = trustingCache();
    std::vector<SnapshotPtr> first;
    for (std::size_t m = 0; m < ListingCache::capacity; ++m) {
        first.push_back(snapshot(cache, maildirs[m]));
    }
    // Maildir 0 is used again, so Maildir 1 is now the least recently used.
    EXPECT_EQ(snapshot(cache, maildirs[0]).get(), first[0].get());
    const SnapshotPtr last = snapshot(cache, maildirs[ListingCache::capacity]);
    EXPECT_EQ(snapshot(cache, maildirs[ListingCache::capacity]).get(), last.get());
    for (std::size_t m = 0; m < ListingCache::capacity; ++m) {
        if (m != 1) {
            EXPECT_EQ(snapshot(cache, maildirs[m]).get(), first[m].get()) << m;
        }
    }
    EXPECT_NE(snapshot(cache, maildirs[1]).get(), first[1].get());
}

// A count (what ZuMailCount asks) needs the messages neither in order nor
// renamed apart: it leaves the Maildir as it found it, and says as many as
// the walk that follows finds.
TEST_F(ListingCacheTest, CountNeedsNoOrderAndAgreesWithIt) {
    deliver("cur/1700000002.x:2,S");
    deliver("new/1700000001.x");
    deliver("new/5.dup");
    deliver("cur/5.dup:2,S");
    deliver("new/.hidden");
    for (const FileSystem fileSystem : {FileSystem::local, FileSystem::network}) {
        SCOPED_TRACE(fileSystem == FileSystem::local ? "local" : "network");
        environment_.setFileSystem(fileSystem);
        environment_.followWallClock(std::chrono::hours(1));
        ListingCache cache(environment_);
        const store_test::TreeSnapshot before = store_test::snapshotTree(maildir_);
        zu::Mailbox counted(cache);
        ASSERT_TRUE(openInbox(counted));
        EXPECT_EQ(counted.count(), 4);
        EXPECT_TRUE(counted.close());
        EXPECT_EQ(store_test::snapshotTree(maildir_), before);

        zu::Mailbox walked(cache);
        ASSERT_TRUE(openInbox(walked));
        EXPECT_EQ(walked.count(), 4);
        const std::vector<std::string> uniques = uniquesOf(walked);
        ASSERT_EQ(uniques.size(), 4U);
        // The twin in new/ is the one renamed: its fresh name, made now,
        // puts it last in delivery order.
        EXPECT_EQ(uniques[0], "5.dup");
        EXPECT_EQ(uniques[1], "1700000001.x");
        EXPECT_EQ(uniques[2], "1700000002.x");
        EXPECT_NE(uniques[3], "5.dup");
        EXPECT_TRUE(walked.close());
        // Twins renamed apart by the first walk stay so; restore them for the
        // next round.
        store_test::emptyDirectory(maildir_ / "new");
        deliver("new/1700000001.x");
        deliver("new/5.dup");
        deliver("new/.hidden");
    }
}

// An open answers from the reading it took, and acts through the
// directories that reading holds, whatever the cache keeps meanwhile and
// wherever the Maildir goes.
TEST_F(ListingCacheTest, AnOpenKeepsItsReadingWhenTheCacheMovesOn) {
    deliver("new/1.a", "a\n");
    deliver("cur/2.b:2,S", "b\n");
    ListingCache cache = trustingCache();
    zu::Mailbox early(cache);
    ASSERT_TRUE(openInbox(early));
    ASSERT_EQ(uniquesOf(early), (std::vector<std::string>{"1.a", "2.b"}));
    const SnapshotPtr kept = snapshot(cache);

    store_test::awaitLaterFileTime(maildir_);
    deliver("new/3.c", "c\n");
    zu::Mailbox late(cache);
    ASSERT_TRUE(openInbox(late));
    EXPECT_EQ(late.count(), 3);
    EXPECT_NE(snapshot(cache).get(), kept.get());

    fs::rename(maildir_, scratch_.path() / "Moved");
    EXPECT_EQ(early.count(), 2);
    EXPECT_EQ(contentOf(early, "1.a"), "a\n");
    EXPECT_EQ(contentOf(early, 2), "b\n");

    fs::remove_all(scratch_.path() / "Moved");
    EXPECT_EQ(early.count(), 2);
    EXPECT_EQ(early.uidl(*early.find(1)), "1.a");
    EXPECT_EQ(early.numberOf(*early.find(NameString("2.b"))), 2);
    EXPECT_FALSE(early.size(*early.find(2)));
    EXPECT_TRUE(early.close());
    EXPECT_EQ(late.uidl(*late.find(3)), "3.c");
    EXPECT_TRUE(late.close());
}

// Interpreter threads open mailboxes at the same time and share the kept
// readings: every thread must see the whole, ordered reading while others
// find, keep, order and replace readings of the same Maildirs, and another
// thread keeps changing them.
TEST_F(ListingCacheTest, ThreadsShareKeptReadingsSafely) {
    std::vector<fs::path> maildirs;
    for (int m = 0; m < 3; ++m) {
        maildirs.push_back(scratch_.path() / ("Maildir" + std::to_string(m)));
        store_test::makeMaildir(maildirs.back());
        for (int i = 0; i < 50; ++i) {
            // In reverse, so that the order is the reading's own work.
            store_test::writeFile(maildirs.back() / "cur" /
                                      (std::to_string(1000000049 - i) + ".M1P1.h:2,S"),
                                  "x\n");
        }
    }
    ListingCache cache = trustingCache();
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int round = 0; !done; ++round) {
            const fs::path dot = maildirs[static_cast<std::size_t>(round % 3)] / "cur/.changing";
            store_test::writeFile(dot, "");
            fs::remove(dot);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const fs::path& dir = maildirs[static_cast<std::size_t>((t + round) % 3)];
                const zu::Result<SnapshotPtr> taken = cache.readingOf(dir.string());
                // Counted while another thread may be ordering.
                if (!taken || (*taken)->count() != 50) {
                    ++wrong;
                    continue;
                }
                const Reading& reading = **taken;
                const std::optional<std::uint32_t> last = reading.slotOf("1000000049.M1P1.h");
                if (reading.at(reading.slotNumbered(1)).unique() != "1000000000.M1P1.h" || !last ||
                    reading.numberOf(*last) != 50) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    done = true;
    changer.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The system's answer for the file systems the tests can reach: the scratch
// directory's is local, the kernel's process table is not one whose times
// follow its changes, and a descriptor that is not open proves nothing.
TEST_F(ListingCacheTest, SystemEnvironmentTrustsOnlyKnownLocalFileSystems) {
    const zu::maildir::Environment& system = zu::maildir::systemEnvironment();
    const zu::fileio::UniqueFd scratch = store_test::openDirectory(scratch_.path());
    EXPECT_TRUE(system.timesShowEveryChange(scratch.get()))
        << "the scratch directory is on a file system the cache does not know as local";
    const zu::fileio::UniqueFd proc = store_test::openDirectory("/proc/self");
    EXPECT_FALSE(system.timesShowEveryChange(proc.get()));
    EXPECT_FALSE(system.timesShowEveryChange(-1));
}

}  // namespace

// ---- identifier calls and the latest reading --------------------------------

// A cache that keeps no reading trusted (the clock stands at the moment
// every directory time was made), so only hints are left to serve.
class IdentifierHintTest : public ListingCacheTest {
protected:
    IdentifierHintTest() {
        deliver("new/1700000001.a", "one\n");
        deliver("cur/1700000002.b:2,S", "two two\n");
        deliver("cur/1700000003.c:2,S", "three three three\n");
    }

    ListingCache hintingCache(FileSystem fileSystem = FileSystem::local) {
        environment_.setFileSystem(fileSystem);
        environment_.followWallClock(std::chrono::nanoseconds(0));
        return ListingCache(environment_);
    }

    // The count of a listing open: the Maildir read anew.
    std::int32_t countNow(ListingCache& cache) const {
        zu::Mailbox counted(cache);
        EXPECT_TRUE(counted.open(NameString(""), store_test::pathString(maildir_)));
        return counted.count();
    }

    [[nodiscard]] zu::Done openForIdentifiers(zu::MailboxByIdentifier& mailbox) const {
        return mailbox.open(NameString(""), store_test::pathString(maildir_));
    }
};

// After a change (another program's delivery, this process's deletion),
// an identifier call takes the latest reading instead of reading anew, and
// still acts on the right file.
TEST_F(IdentifierHintTest, TheLatestReadingServesAfterAChange) {
    ListingCache cache = hintingCache();
    ASSERT_EQ(countNow(cache), 3);
    const std::uint64_t readings = cache.readingsMade();
    deliver("new/1700000009.z", "later\n");
    zu::MailboxByIdentifier first(cache);
    ASSERT_TRUE(openForIdentifiers(first));
    const std::optional<MessageRef> second = first.find(NameString("1700000002.b"));
    ASSERT_TRUE(second);
    EXPECT_EQ(first.size(*second), 8);
    ASSERT_TRUE(first.remove(*second));
    ASSERT_TRUE(first.close());

    zu::MailboxByIdentifier next(cache);
    ASSERT_TRUE(openForIdentifiers(next));
    const std::optional<MessageRef> third = next.find(NameString("1700000003.c"));
    ASSERT_TRUE(third);
    EXPECT_EQ(next.size(*third), 18);
    EXPECT_TRUE(next.close());
    EXPECT_EQ(cache.readingsMade(), readings) << "the latest reading served, no new one";
}

// What the latest reading does not show is read anew: a message delivered
// since, one deleted or renamed by another program since. Nothing is ever
// taken for a message it is not.
TEST_F(IdentifierHintTest, WhatTheLatestReadingDoesNotShowIsReadAnew) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> change;
        const char* unique;
        std::optional<std::int64_t> size;  // nothing: no such message
    };
    const Case cases[] = {
        {"delivered since", [](const fs::path& m) { store_test::writeFile(m / "new/1700000009.z", "later\n"); },
         "1700000009.z", 6},
        {"deleted since", [](const fs::path& m) { fs::remove(m / "cur/1700000002.b:2,S"); },
         "1700000002.b", std::nullopt},
        {"flags changed since",
         [](const fs::path& m) { fs::rename(m / "cur/1700000002.b:2,S", m / "cur/1700000002.b:2,RS"); },
         "1700000002.b", 8},
        {"moved to cur/ since",
         [](const fs::path& m) { fs::rename(m / "new/1700000001.a", m / "cur/1700000001.a:2,"); },
         "1700000001.a", 4},
        {"never there", [](const fs::path&) {}, "1700000099.nothing", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store_test::emptyDirectory(maildir_ / "new");
        store_test::emptyDirectory(maildir_ / "cur");
        deliver("new/1700000001.a", "one\n");
        deliver("cur/1700000002.b:2,S", "two two\n");
        deliver("cur/1700000003.c:2,S", "three three three\n");
        ListingCache cache = hintingCache();
        ASSERT_EQ(countNow(cache), 3);
        c.change(maildir_);
        zu::MailboxByIdentifier mailbox(cache);
        ASSERT_TRUE(openForIdentifiers(mailbox));
        const std::optional<MessageRef> found = mailbox.find(NameString(c.unique));
        ASSERT_EQ(found.has_value(), c.size.has_value());
        if (found) {
            EXPECT_EQ(mailbox.size(*found), c.size);
            EXPECT_EQ(mailbox.uidl(*found), c.unique);
        }
        EXPECT_TRUE(mailbox.close());
    }
}

// The latest reading serves only while new/ and cur/ at the Maildir's path
// are the very directories it read; on a network file system it serves as a
// hint only, and an identifier it lacks is looked for in a fresh reading.
TEST_F(IdentifierHintTest, NoOtherDirectoriesAndOnlyAHintOnANetworkFileSystem) {
    {
        ListingCache cache = hintingCache();
        ASSERT_EQ(countNow(cache), 3);
        fs::rename(maildir_ / "cur", maildir_ / "cur.old");
        fs::create_directory(maildir_ / "cur");
        store_test::writeFile(maildir_ / "cur/1700000002.b:2,S", "another file\n");
        const std::uint64_t readings = cache.readingsMade();
        zu::MailboxByIdentifier mailbox(cache);
        ASSERT_TRUE(openForIdentifiers(mailbox));
        EXPECT_EQ(cache.readingsMade(), readings + 1) << "the new cur/ read, not the old one";
        const std::optional<MessageRef> found = mailbox.find(NameString("1700000002.b"));
        ASSERT_TRUE(found);
        EXPECT_EQ(mailbox.size(*found), 13);
        ASSERT_TRUE(mailbox.remove(*found));
        EXPECT_TRUE(fs::exists(maildir_ / "cur.old/1700000002.b:2,S"));
    }
    {
        ListingCache cache = hintingCache(FileSystem::network);
        ASSERT_EQ(countNow(cache), 1);
        deliver("new/1700000009.z", "later\n");
        const std::uint64_t readings = cache.readingsMade();
        zu::MailboxByIdentifier mailbox(cache);
        ASSERT_TRUE(openForIdentifiers(mailbox));
        EXPECT_EQ(cache.readingsMade(), readings) << "the hint";
        ASSERT_TRUE(mailbox.find(NameString("1700000009.z")));
        EXPECT_EQ(cache.readingsMade(), readings + 1) << "read anew";
    }
}

namespace {

// On a network file system no reading is trusted; a call by number takes
// the latest reading as a hint and reads anew only when its message's file
// is not where that reading found it, so that a walk by number does not list
// the whole Maildir in every call.
TEST_F(IdentifierHintTest, OnANetworkFileSystemACallByNumberTakesTheHint) {
    ListingCache cache = hintingCache(FileSystem::network);
    ASSERT_EQ(countNow(cache), 3);
    deliver("new/1700000009.z", "later\n");
    const auto openForNumbers = [&](zu::MailboxByNumber& mailbox) {
        return mailbox.open(NameString(""), store_test::pathString(maildir_));
    };
    const std::uint64_t readings = cache.readingsMade();
    {
        zu::MailboxByNumber mailbox(cache);
        ASSERT_TRUE(openForNumbers(mailbox));
        const std::optional<MessageRef> second = mailbox.find(2);
        ASSERT_TRUE(second);
        EXPECT_EQ(mailbox.uidl(*second), "1700000002.b");
        EXPECT_EQ(cache.readingsMade(), readings) << "the hint: its file is where it was read";
    }
    fs::remove(maildir_ / "cur/1700000002.b:2,S");
    {
        zu::MailboxByNumber mailbox(cache);
        ASSERT_TRUE(openForNumbers(mailbox));
        const std::optional<MessageRef> second = mailbox.find(2);
        ASSERT_TRUE(second);
        EXPECT_EQ(cache.readingsMade(), readings + 1) << "read anew";
        EXPECT_EQ(mailbox.uidl(*second), "1700000003.c");
        EXPECT_EQ(mailbox.size(*second), 18);
    }
    // On a local file system a call by number reads anew after a change.
    ListingCache local = hintingCache();
    ASSERT_EQ(countNow(local), 3);
    deliver("new/1700000010.y", "later still\n");
    const std::uint64_t localReadings = local.readingsMade();
    zu::MailboxByNumber mailbox(local);
    ASSERT_TRUE(openForNumbers(mailbox));
    EXPECT_EQ(local.readingsMade(), localReadings + 1);
    ASSERT_TRUE(mailbox.find(4));
}

// The time an open spends looking again for files that vanished while the
// directories keep changing is the open's, not each message's: a listing of
// a mailbox another program keeps emptying ends soon, and what is still
// missing once the time is spent is gone.
TEST_F(ListingCacheTest, LookingAgainHasOneTimeBudgetPerOpen) {
    constexpr int messages = 12;
    for (int n = 1; n <= messages; ++n) {
        deliver("cur/17000000" + std::to_string(10 + n) + ".m:2,S", "x\n");
    }
    // Every reading of the clock moves it 100 ms on: two seconds are twenty
    // readings, whatever the machine's speed. On a network file system the
    // directories never count as settled, so each miss looks until the time
    // is spent.
    environment_.startAt(timespec{1'800'000'000, 0}, std::chrono::milliseconds(100));
    environment_.setFileSystem(FileSystem::network);
    ListingCache cache(environment_);
    zu::Mailbox mailbox(cache);
    ASSERT_TRUE(mailbox.open(NameString(""), store_test::pathString(maildir_)));
    ASSERT_EQ(mailbox.count(), messages);
    store_test::emptyDirectory(maildir_ / "cur");
    const std::int64_t before = environment_.readings();
    for (std::int32_t n = 1; n <= messages; ++n) {
        EXPECT_FALSE(mailbox.facts(*mailbox.find(n))) << n;
    }
    // Twenty-odd readings for the first miss, a few for each after it; a
    // budget per message would take twenty for each.
    EXPECT_LT(environment_.readings() - before, 20 + 4 * messages);
}

}  // namespace
