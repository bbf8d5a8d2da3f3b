// Reusing the listing of an unchanged Maildir: when a listing may be kept,
// and that a kept one is found again only for the same directory state.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fileio/unique_fd.h"
#include "maildir/listing_cache.h"
#include "maildir_fixture.h"

namespace {

using zu::maildir::DirectoryState;
using zu::maildir::Listing;
using zu::maildir::ListingCache;
using zu::maildir::MaildirState;
using zu::maildir::SharedListing;

timespec at(time_t seconds, long nanoseconds = 0) { return timespec{seconds, nanoseconds}; }

MaildirState stateWithTimes(timespec modified, timespec changed) {
    const DirectoryState fresh{1, 10, modified, changed};
    const DirectoryState seen{1, 11, modified, changed};
    return MaildirState{fresh, seen};
}

struct KeepCase {
    const char* label;
    MaildirState before;
    MaildirState after;
    timespec readAt;
    bool kept;
};

TEST(ListingCacheTest, KeepsOnlyListingsOfDirectoriesOlderThanTwoSeconds) {
    const MaildirState old = stateWithTimes(at(1000), at(1000));
    const KeepCase cases[] = {
        {"unchanged and old", old, old, at(1005), true},
        {"exactly two seconds", old, old, at(1002, 0), true},
        {"a nanosecond short of two seconds", stateWithTimes(at(1000, 1), at(1000)),
         stateWithTimes(at(1000, 1), at(1000)), at(1002, 0), false},
        {"modified within the margin", stateWithTimes(at(1001), at(1000)),
         stateWithTimes(at(1001), at(1000)), at(1002, 500), false},
        {"changed within the margin", stateWithTimes(at(1000), at(1001)),
         stateWithTimes(at(1000), at(1001)), at(1002, 500), false},
        {"modified while read", old, stateWithTimes(at(1003), at(1003)), at(1010), false},
        {"directory replaced while read", old,
         MaildirState{DirectoryState{1, 99, at(1000), at(1000)}, old.seen}, at(1010), false},
        {"times in the future", stateWithTimes(at(2000), at(2000)),
         stateWithTimes(at(2000), at(2000)), at(1010), false},
    };
    for (const KeepCase& c : cases) {
        EXPECT_EQ(zu::maildir::worthKeeping(c.before, c.after, c.readAt), c.kept) << c.label;
    }
}

TEST(ListingCacheTest, FindsAListingOnlyForTheSameState) {
    ListingCache cache;
    const MaildirState state = stateWithTimes(at(1000), at(1000));
    auto listing = std::make_shared<const SharedListing>(Listing{});
    cache.keep(state, listing);
    EXPECT_EQ(cache.find(state), listing);
    EXPECT_EQ(cache.find(stateWithTimes(at(1000, 1), at(1000))), nullptr);
    EXPECT_EQ(cache.find(stateWithTimes(at(1000), at(1000, 1))), nullptr);
}

TEST(ListingCacheTest, FindsKeptDirectoriesOnlyForTheSameMaildirState) {
    ListingCache cache;
    const MaildirState state = stateWithTimes(at(1000), at(1000));
    const DirectoryState root{1, 9, at(1000), at(1000)};
    auto withRoot = std::make_shared<zu::maildir::MaildirDirectories>();
    withRoot->root = root;
    cache.keep(state, std::make_shared<const SharedListing>(Listing{}), withRoot);
    ASSERT_TRUE(cache.findByRoot(root));
    EXPECT_EQ(cache.findByRoot(root)->directories, withRoot);
    EXPECT_FALSE(cache.findByRoot(DirectoryState{1, 9, at(1000), at(1000, 1)}))
        << "an entry of the Maildir directory changed";
    EXPECT_FALSE(cache.findByRoot(DirectoryState{1, 8, at(1000), at(1000)}))
        << "another directory under the same path";

    // Directories whose Maildir state could not be trusted are kept but
    // never found this way.
    MaildirState other = state;
    other.fresh.inode = 50;
    cache.keep(other, std::make_shared<const SharedListing>(Listing{}),
               std::make_shared<zu::maildir::MaildirDirectories>());
    EXPECT_NE(cache.find(other), nullptr);
    EXPECT_FALSE(cache.findByRoot(DirectoryState{}));
}

TEST(ListingCacheTest, KeepsOneListingPerMaildirAndAFewMaildirs) {
    ListingCache cache;
    const MaildirState older = stateWithTimes(at(1000), at(1000));
    const MaildirState newer = stateWithTimes(at(1005), at(1005));
    cache.keep(older, std::make_shared<const SharedListing>(Listing{}));
    cache.keep(newer, std::make_shared<const SharedListing>(Listing{}));
    EXPECT_EQ(cache.find(older), nullptr) << "an older state of the same Maildir";
    EXPECT_NE(cache.find(newer), nullptr);

    std::vector<MaildirState> others;
    for (ino_t inode = 100; inode < 100 + ListingCache::capacity; ++inode) {
        MaildirState other = newer;
        other.fresh.inode = inode;
        cache.keep(other, std::make_shared<const SharedListing>(Listing{}));
        others.push_back(other);
    }
    EXPECT_EQ(cache.find(newer), nullptr) << "the least recently used goes first";
    EXPECT_NE(cache.find(others.front()), nullptr);
}

// What an open does with the listing: reuse the kept one of these
// directories, or read them; then put it in order.
const Listing* listingOf(zu::maildir::OpenListing& open, int fresh, int seen) {
    const std::optional<MaildirState> state = zu::maildir::maildirState(fresh, seen);
    if (!state || !(open.reuse(*state) || open.read(fresh, seen))) {
        return nullptr;
    }
    return &open.ordered();
}

TEST(ListingCacheTest, OpenListingReusesAKeptListingUntilADirectoryChanges) {
    store_test::ScratchDir scratch;
    const auto dir = scratch.path() / "Maildir";
    store_test::makeMaildir(dir);
    store_test::writeFile(dir / "new" / "1000000001.M1P1.h", "A\n");
    const zu::fileio::UniqueFd fresh = store_test::openDirectory(dir / "new");
    const zu::fileio::UniqueFd seen = store_test::openDirectory(dir / "cur");
    ASSERT_TRUE(fresh && seen);

    ListingCache cache;
    // The directories were just made, so a reading is used but not kept.
    zu::maildir::OpenListing firstOpen(cache);
    const Listing* first = listingOf(firstOpen, fresh.get(), seen.get());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->messages.size(), 1U);
    zu::maildir::OpenListing secondOpen(cache);
    EXPECT_NE(listingOf(secondOpen, fresh.get(), seen.get()), first);

    // Kept as if it had been read long enough after the last change.
    const auto state = zu::maildir::maildirState(fresh.get(), seen.get());
    ASSERT_TRUE(state);
    cache.keep(*state, std::make_shared<const SharedListing>(*first));
    zu::maildir::OpenListing thirdOpen(cache);
    ASSERT_TRUE(thirdOpen.reuse(*state));
    EXPECT_EQ(&thirdOpen.ordered(), &cache.find(*state)->ordered());

    // A delivery by another program changes new/: the next listing is read.
    store_test::writeFile(dir / "new" / "1000000002.M1P1.h", "B\n");
    zu::maildir::OpenListing fourthOpen(cache);
    const Listing* after = listingOf(fourthOpen, fresh.get(), seen.get());
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, &cache.find(*state)->ordered());
    EXPECT_EQ(after->messages.size(), 2U);
}

TEST(ListingCacheTest, OpenListingCountsBeforeOrderingAndHoldsNothingUntilRead) {
    zu::maildir::ListingCache cache;
    zu::maildir::OpenListing nothing(cache);
    EXPECT_EQ(nothing.size(), 0U);
    EXPECT_TRUE(nothing.ordered().messages.empty());
}

// Interpreter threads may open mailboxes at the same time: they share the
// process's kept listings. Every thread must see the whole, ordered listing
// while others find, keep, order and replace listings of the same Maildirs.
TEST(ListingCacheTest, ThreadsShareKeptListingsSafely) {
    store_test::ScratchDir scratch;
    std::vector<store_test::fs::path> maildirs;
    for (int m = 0; m < 3; ++m) {
        maildirs.push_back(scratch.path() / ("Maildir" + std::to_string(m)));
        store_test::makeMaildir(maildirs.back());
        for (int i = 0; i < 50; ++i) {
            store_test::writeFile(maildirs.back() / "cur" /
                                      (std::to_string(1000000000 + i) + ".M1P1.h:2,S"),
                                  "x\n");
        }
    }
    ListingCache cache;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                const auto& dir = maildirs[static_cast<std::size_t>((t + round) % 3)];
                const zu::fileio::UniqueFd fresh = store_test::openDirectory(dir / "new");
                const zu::fileio::UniqueFd seen = store_test::openDirectory(dir / "cur");
                zu::maildir::OpenListing open(cache);
                const auto state = zu::maildir::maildirState(fresh.get(), seen.get());
                if (!state || !(open.reuse(*state) || open.read(fresh.get(), seen.get())) ||
                    open.size() != 50) {
                    ++wrong;  // counted while another thread may be ordering
                    continue;
                }
                const Listing* listing = &open.ordered();
                if (listing->messages.size() != 50 ||
                    listing->messages.front().unique() != "1000000000.M1P1.h") {
                    ++wrong;
                    continue;
                }
                // Keep it out of order, as a count leaves it, and as if it
                // were old enough: the others find it and race to order it.
                Listing unordered = *listing;
                std::reverse(unordered.messages.begin(), unordered.messages.end());
                cache.keep(*state, std::make_shared<const SharedListing>(std::move(unordered)));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
