// The listing of a Maildir, stage by stage and whole, without a Mailbox.
#include "maildir/listing.h"
#include "maildir/listing_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fileio/unique_fd.h"
#include "maildir_fixture.h"

namespace {

using store_test::fs::path;
using store_test::openDirectory;
using zu::maildir::DirectoryEntry;
using zu::maildir::Listing;
using zu::maildir::StoredMessage;
using zu::maildir::Subdir;

// "new/name" or "cur/name" for each message, in listing order.
std::vector<std::string> placesOf(const std::vector<StoredMessage>& messages) {
    std::vector<std::string> places;
    for (const StoredMessage& message : messages) {
        places.push_back(std::string(zu::maildir::subdirName(message.subdir)) + "/" +
                         message.fileName);
    }
    return places;
}

std::vector<DirectoryEntry> withUnknownTypes(std::vector<DirectoryEntry> entries) {
    for (DirectoryEntry& entry : entries) {
        entry.type = DT_UNKNOWN;
    }
    return entries;
}

class ListingTest : public store_test::MaildirTest {
protected:
    // One stage after the other, so a test can act between them.
    std::vector<DirectoryEntry> read(Subdir subdir) const {
        const zu::fileio::UniqueFd fd = openDirectory(maildir_ / zu::maildir::subdirName(subdir));
        std::optional<std::vector<DirectoryEntry>> entries = zu::maildir::readDirectory(fd.get());
        if (!entries) {
            throw std::runtime_error("readDirectory failed");
        }
        return std::move(*entries);
    }

    void append(Subdir subdir, std::vector<DirectoryEntry> entries,
                std::vector<StoredMessage>& messages) const {
        const zu::fileio::UniqueFd fd = openDirectory(maildir_ / zu::maildir::subdirName(subdir));
        zu::maildir::appendMessages(fd.get(), subdir, std::move(entries), messages);
    }

    void order(std::vector<StoredMessage>& messages) const {
        zu::maildir::orderByDelivery(newFd_.get(), messages);
    }

    // A whole reading, in order, as an open of the Maildir makes it.
    Listing scan() const {
        const zu::fileio::UniqueFd curFd = openDirectory(maildir_ / "cur");
        zu::maildir::ListingCache cache;
        zu::maildir::OpenListing listing(cache);
        if (!listing.read(newFd_.get(), curFd.get())) {
            throw std::runtime_error("reading the Maildir failed");
        }
        return listing.ordered();
    }

    zu::fileio::UniqueFd newFd_ = openDirectory(maildir_ / "new");
};

void makeOtherEntries(const path& dir) {
    store_test::writeFile(dir / ".hidden", "x");
    store_test::fs::create_symlink("1.a", dir / "2.link-to-file");
    store_test::fs::create_symlink(".", dir / "3.link-to-dir");
    store_test::fs::create_symlink("nowhere", dir / "4.dangling");
    store_test::fs::create_directory(dir / "5.directory");
    ASSERT_EQ(::mkfifo((dir / "6.fifo").c_str(), 0600), 0);
}

TEST_F(ListingTest, MessagesAreTheRegularFilesWithoutLeadingDot) {
    deliver("new/1.a");
    deliver("cur/7.b:2,S");
    deliver("cur/8.c");
    makeOtherEntries(maildir_ / "new");
    makeOtherEntries(maildir_ / "cur");
    const std::vector<std::string> expected = {"new/1.a", "cur/7.b:2,S", "cur/8.c"};

    EXPECT_EQ(placesOf(scan().messages), expected);

    // A file system that leaves d_type unset makes the stage look at each
    // entry; the verdict must be the same.
    std::vector<StoredMessage> messages;
    append(Subdir::fresh, withUnknownTypes(read(Subdir::fresh)), messages);
    append(Subdir::seen, withUnknownTypes(read(Subdir::seen)), messages);
    order(messages);
    EXPECT_EQ(placesOf(messages), expected);
}

TEST_F(ListingTest, ReadDirectoryGivesEveryEntry) {
    deliver("new/1.a");
    deliver("new/.hidden");
    std::vector<std::string> names;
    for (const DirectoryEntry& entry : read(Subdir::fresh)) {
        names.push_back(entry.name);
        if (entry.name == "1.a") {
            EXPECT_TRUE(entry.type == DT_REG || entry.type == DT_UNKNOWN);
        }
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".hidden", "1.a"}));
}

TEST_F(ListingTest, UniqueNameIsTheFileNameUpToTheFirstColon) {
    deliver("cur/1700000000.M1P2Q3.host:2,RS");
    deliver("cur/1700000001.M1P2Q3.host:2,:odd");
    const Listing listing = scan();
    ASSERT_EQ(listing.messages.size(), 2U);
    EXPECT_EQ(listing.messages[0].unique(), "1700000000.M1P2Q3.host");
    EXPECT_EQ(listing.messages[1].unique(), "1700000001.M1P2Q3.host");
}

TEST_F(ListingTest, SameUniqueNameInNewAndCurIsTwoMessages) {
    deliver("new/5.dup");
    deliver("cur/5.dup:2,S");
    deliver("cur/4.before");
    deliver("new/6.after");
    EXPECT_EQ(placesOf(scan().messages),
              (std::vector<std::string>{"cur/4.before", "new/5.dup", "cur/5.dup:2,S", "new/6.after"}));
}

TEST_F(ListingTest, OrdersNewAndCurTogetherByDelivery) {
    // Delivery order and the order of the bytes disagree on purpose.
    deliver("cur/1000000000.M5P1.h:2,S");
    deliver("new/999999999.M1P1.h");
    deliver("new/1000000000.M10P1.h");
    deliver("cur/1000000000.M9P1.h:2,");
    deliver("new/no-digits");
    EXPECT_EQ(placesOf(scan().messages),
              (std::vector<std::string>{"new/no-digits", "new/999999999.M1P1.h",
                                        "cur/1000000000.M5P1.h:2,S", "cur/1000000000.M9P1.h:2,",
                                        "new/1000000000.M10P1.h"}));
}

TEST_F(ListingTest, EntriesThatVanishAfterReadingAreSkipped) {
    deliver("new/1.stays");
    deliver("new/2.deleted");
    deliver("new/3.moved");
    deliver("cur/4.flagged:2,");
    std::vector<DirectoryEntry> fresh = withUnknownTypes(read(Subdir::fresh));
    std::vector<DirectoryEntry> seen = withUnknownTypes(read(Subdir::seen));

    // Another program deletes one message, moves one and flags one between
    // the reading of the directories and the look at each entry.
    store_test::fs::remove(maildir_ / "new/2.deleted");
    store_test::fs::rename(maildir_ / "new/3.moved", maildir_ / "new/.3.moved-away");
    store_test::fs::rename(maildir_ / "cur/4.flagged:2,", maildir_ / "cur/.4.flagged:2,S");

    std::vector<StoredMessage> messages;
    append(Subdir::fresh, std::move(fresh), messages);
    append(Subdir::seen, std::move(seen), messages);
    order(messages);
    EXPECT_EQ(placesOf(messages), (std::vector<std::string>{"new/1.stays"}));
}

// A message that another program moves from new/ to cur/ while the scan runs
// is listed once, wherever in the scan the move falls.
TEST_F(ListingTest, MessageMovedFromNewToCurDuringTheScanIsListedOnce) {
    enum class MoveAt { afterReadingNew, afterLookingAtNew, afterReadingCur };
    for (const bool unknownTypes : {false, true}) {
        for (const MoveAt moveAt :
             {MoveAt::afterReadingNew, MoveAt::afterLookingAtNew, MoveAt::afterReadingCur}) {
            SCOPED_TRACE(testing::Message() << "unknown types " << unknownTypes << ", move at "
                                            << static_cast<int>(moveAt));
            store_test::emptyDirectory(maildir_ / "cur");
            deliver("new/5.moving");
            deliver("cur/4.other:2,S");
            const auto moveNow = [&] {
                store_test::fs::rename(maildir_ / "new/5.moving", maildir_ / "cur/5.moving:2,S");
            };
            const auto types = [&](std::vector<DirectoryEntry> entries) {
                return unknownTypes ? withUnknownTypes(std::move(entries)) : entries;
            };

            std::vector<StoredMessage> messages;
            std::vector<DirectoryEntry> fresh = types(read(Subdir::fresh));
            if (moveAt == MoveAt::afterReadingNew) {
                moveNow();
            }
            append(Subdir::fresh, std::move(fresh), messages);
            if (moveAt == MoveAt::afterLookingAtNew) {
                moveNow();
            }
            std::vector<DirectoryEntry> seen = types(read(Subdir::seen));
            if (moveAt == MoveAt::afterReadingCur) {
                moveNow();
            }
            append(Subdir::seen, std::move(seen), messages);
            order(messages);

            const std::vector<std::string> places = placesOf(messages);
            ASSERT_EQ(places.size(), 2U) << testing::PrintToString(places);
            EXPECT_EQ(places[0], "cur/4.other:2,S");
            EXPECT_TRUE(places[1] == "new/5.moving" || places[1] == "cur/5.moving:2,S")
                << places[1];
        }
    }
}

TEST_F(ListingTest, DuplicateUniqueNameStaysTwoWhenBothFilesExist) {
    deliver("new/5.dup");
    std::vector<StoredMessage> messages;
    append(Subdir::fresh, read(Subdir::fresh), messages);
    deliver("cur/5.dup:2,S");
    append(Subdir::seen, read(Subdir::seen), messages);
    order(messages);
    EXPECT_EQ(placesOf(messages), (std::vector<std::string>{"new/5.dup", "cur/5.dup:2,S"}));
}

// Names whose order under the rules goes round in a circle: "100.AM9" is
// before "100.AZ" by bytes (no microseconds in the second), "100.AZ" before
// "100.BM1" by bytes, but "100.BM1" before "100.AM9" by microseconds. The
// numbering must still not depend on the order the directory lists them in.
TEST_F(ListingTest, NumberingDoesNotDependOnTheOrderEntriesAreRead) {
    // The twin in new/ is still there, so both twins are messages.
    deliver("new/100.AZ");
    std::vector<StoredMessage> names = {
        {"100.AZ:2,S", Subdir::seen},
        {"100.AM9", Subdir::fresh}, {"100.AZ", Subdir::fresh},  {"100.BM1", Subdir::fresh},
        {"100.BZ", Subdir::seen},   {"100.CM0", Subdir::seen},  {"100.AM5", Subdir::seen},
        {"100.CZ:2,S", Subdir::seen}, {"100.BM7", Subdir::fresh}, {"99.M5", Subdir::fresh},
        {"101.M0", Subdir::fresh},
    };
    std::vector<std::string> first;
    std::mt19937 shuffler(20240611);
    for (int round = 0; round < 200; ++round) {
        std::shuffle(names.begin(), names.end(), shuffler);
        std::vector<StoredMessage> messages = names;
        order(messages);
        ASSERT_EQ(messages.size(), names.size());
        if (round == 0) {
            first = placesOf(messages);
        } else {
            ASSERT_EQ(placesOf(messages), first) << "round " << round;
        }
    }
    // Whatever the order inside the circle, the timestamps still rule, and
    // twins stay next to each other.
    EXPECT_EQ(first.front(), "new/99.M5");
    EXPECT_EQ(first.back(), "new/101.M0");
    const auto twin = std::find(first.begin(), first.end(), "new/100.AZ");
    ASSERT_NE(twin, first.end());
    ASSERT_NE(twin + 1, first.end());
    EXPECT_EQ(*(twin + 1), "cur/100.AZ:2,S");
}

TEST_F(ListingTest, ListingIsAValueThatOutlivesTheDirectories) {
    deliver("new/2.b");
    deliver("cur/1.a:2,S");
    Listing kept = scan();
    const Listing again = scan();
    EXPECT_EQ(placesOf(kept.messages), placesOf(again.messages));

    newFd_.reset();
    store_test::fs::remove_all(maildir_);
    const Listing copy = kept;
    kept.messages.clear();
    EXPECT_EQ(placesOf(copy.messages), (std::vector<std::string>{"cur/1.a:2,S", "new/2.b"}));
    EXPECT_EQ(copy.messages[0].unique(), "1.a");
}

TEST_F(ListingTest, EmptyMaildirListsNothing) { EXPECT_TRUE(scan().messages.empty()); }

}  // namespace
