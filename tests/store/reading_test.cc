// The reading of a Maildir stage by stage (read, look at each entry, resolve
// names that several entries share, order, index), so a test can act
// between the stages; and whole, as an open takes it.
#include "maildir/order.h"
#include "maildir/reading.h"
#include "maildir/scan.h"
#include "maildir/twins.h"
#include "maildir/unique_index.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fileio/unique_fd.h"
#include "maildir/listing_cache.h"
#include "maildir_fixture.h"

namespace {

using store_test::fs::path;
using store_test::openDirectory;
using zu::maildir::DirectoryEntry;
using zu::maildir::MaildirEntries;
using zu::maildir::StoredMessage;
using zu::maildir::Subdir;

// "new/name" or "cur/name" for each message, in listing order.
std::vector<std::string> placesOf(const std::vector<StoredMessage>& messages) {
    std::vector<std::string> places;
    for (const StoredMessage& message : messages) {
        places.push_back(std::string(zu::maildir::subdirName(message.subdir())) + "/" +
                         std::string(message.fileName()));
    }
    return places;
}

// The messages in delivery order.
std::vector<StoredMessage> inDeliveryOrder(const std::vector<StoredMessage>& messages) {
    std::vector<StoredMessage> sorted;
    for (const std::uint32_t slot : zu::maildir::deliveryOrder(messages)) {
        sorted.push_back(messages[slot]);
    }
    return sorted;
}

std::vector<DirectoryEntry> withUnknownTypes(std::vector<DirectoryEntry> entries) {
    for (DirectoryEntry& entry : entries) {
        entry.type = DT_UNKNOWN;
    }
    return entries;
}

class ListingTest : public store_test::MaildirTest {
protected:
    [[nodiscard]] int fd(Subdir subdir) const {
        return subdir == Subdir::fresh ? newFd_.get() : curFd_.get();
    }

    std::vector<DirectoryEntry> read(Subdir subdir) const {
        std::optional<std::vector<DirectoryEntry>> entries = zu::maildir::readDirectory(fd(subdir));
        if (!entries) {
            throw std::runtime_error("readDirectory failed");
        }
        return std::move(*entries);
    }

    void append(Subdir subdir, const std::vector<DirectoryEntry>& entries,
                MaildirEntries& into) const {
        zu::maildir::appendMessages(fd(subdir), subdir, entries, into);
    }

    // What a reading does after the scan: a message met in new/ and cur/
    // whose new/ file has gone moved during the scan; then delivery order.
    void dropMovedAndSort(MaildirEntries& entries) const {
        zu::maildir::resolveSharedNames(newFd_.get(), curFd_.get(), entries, false);
        entries.messages = inDeliveryOrder(entries.messages);
    }

    // A whole reading in order, as an open takes it from the cache; the
    // reading, whose names the messages point into, is kept with the test.
    std::vector<StoredMessage> ordered() {
        zu::maildir::ListingCache cache;
        const auto reading = cache.readingOf(maildir_.string());
        if (!reading) {
            throw std::runtime_error("reading the Maildir failed: " + reading.failure().text());
        }
        std::vector<StoredMessage> messages;
        for (std::int32_t n = 1; n <= (*reading)->count(); ++n) {
            messages.push_back((*reading)->at((*reading)->slotNumbered(n)));
        }
        readings_.push_back(*reading);
        return messages;
    }

    std::vector<std::shared_ptr<const zu::maildir::Reading>> readings_;

    zu::fileio::UniqueFd newFd_ = openDirectory(maildir_ / "new");
    zu::fileio::UniqueFd curFd_ = openDirectory(maildir_ / "cur");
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

    EXPECT_EQ(placesOf(ordered()), expected);

    // A file system that leaves d_type unset makes the stage look at each
    // entry; the verdict must be the same.
    MaildirEntries entries;
    append(Subdir::fresh, withUnknownTypes(read(Subdir::fresh)), entries);
    append(Subdir::seen, withUnknownTypes(read(Subdir::seen)), entries);
    dropMovedAndSort(entries);
    EXPECT_EQ(placesOf(entries.messages), expected);
}

TEST_F(ListingTest, ReadDirectoryGivesEveryEntry) {
    deliver("new/1.a");
    deliver("new/.hidden");
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first reading" : "read again from the same descriptor");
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
}

TEST_F(ListingTest, ReadMaildirEntriesListsNewThenCurUnordered) {
    deliver("new/2.b");
    deliver("cur/1.a:2,S");
    deliver("new/.hidden");
    const std::optional<MaildirEntries> entries =
        zu::maildir::readMaildirEntries(newFd_.get(), curFd_.get());
    ASSERT_TRUE(entries);
    EXPECT_EQ(placesOf(entries->messages), (std::vector<std::string>{"new/2.b", "cur/1.a:2,S"}));
}

TEST_F(ListingTest, UniqueNameIsTheFileNameUpToTheFirstColon) {
    deliver("cur/1700000000.M1P2Q3.host:2,RS");
    deliver("cur/1700000001.M1P2Q3.host:2,:odd");
    const std::vector<StoredMessage> messages = ordered();
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_EQ(messages[0].unique(), "1700000000.M1P2Q3.host");
    EXPECT_EQ(messages[1].unique(), "1700000001.M1P2Q3.host");
}

// Before they are renamed apart, twins are two messages next to each other,
// new/ first.
TEST_F(ListingTest, SameUniqueNameInNewAndCurIsTwoMessages) {
    deliver("new/5.dup");
    deliver("cur/5.dup:2,S");
    deliver("cur/4.before");
    deliver("new/6.after");
    std::optional<MaildirEntries> entries =
        zu::maildir::readMaildirEntries(newFd_.get(), curFd_.get());
    ASSERT_TRUE(entries);
    dropMovedAndSort(*entries);
    EXPECT_EQ(placesOf(entries->messages),
              (std::vector<std::string>{"cur/4.before", "new/5.dup", "cur/5.dup:2,S",
                                        "new/6.after"}));
}

TEST_F(ListingTest, OrdersNewAndCurTogetherByDelivery) {
    // Delivery order and the order of the bytes disagree on purpose.
    deliver("cur/1000000000.M5P1.h:2,S");
    deliver("new/999999999.M1P1.h");
    deliver("new/1000000000.M10P1.h");
    deliver("cur/1000000000.M9P1.h:2,");
    deliver("new/no-digits");
    EXPECT_EQ(placesOf(ordered()),
              (std::vector<std::string>{"new/no-digits", "new/999999999.M1P1.h",
                                        "cur/1000000000.M5P1.h:2,S", "cur/1000000000.M9P1.h:2,",
                                        "new/1000000000.M10P1.h"}));
}

// Timestamps are compared as numbers, leading zeros and length whatever
// they are, the longest beyond what one machine number holds included.
TEST_F(ListingTest, TimestampsOrderAsNumbersOfAnyLength) {
    // 10^20 and beyond do not fit in 64 bits.
    const std::vector<std::string> expected = {
        "new/00000000000000000000001.c", "new/2.d", "new/0009.b", "new/10.a",
        "new/9999999999999999999.f", "new/100000000000000000000.e",
        "new/100000000000000000001.g", "new/0000123456789012345678901234.h",
    };
    std::vector<StoredMessage> names = {
        {"100000000000000000001.g", Subdir::fresh}, {"10.a", Subdir::fresh},
        {"0000123456789012345678901234.h", Subdir::fresh},
        {"9999999999999999999.f", Subdir::fresh},   {"0009.b", Subdir::fresh},
        {"100000000000000000000.e", Subdir::fresh}, {"2.d", Subdir::fresh},
        {"00000000000000000000001.c", Subdir::fresh},
    };
    EXPECT_EQ(placesOf(inDeliveryOrder(names)), expected);
    std::reverse(names.begin(), names.end());
    EXPECT_EQ(placesOf(inDeliveryOrder(names)), expected);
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

    MaildirEntries entries;
    // Each stage says how many of its entries vanished.
    EXPECT_EQ(zu::maildir::appendMessages(newFd_.get(), Subdir::fresh, fresh, entries), 2U);
    EXPECT_EQ(zu::maildir::appendMessages(curFd_.get(), Subdir::seen, seen, entries), 1U);
    dropMovedAndSort(entries);
    EXPECT_EQ(placesOf(entries.messages), (std::vector<std::string>{"new/1.stays"}));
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

            MaildirEntries entries;
            std::vector<DirectoryEntry> fresh = types(read(Subdir::fresh));
            if (moveAt == MoveAt::afterReadingNew) {
                moveNow();
            }
            append(Subdir::fresh, fresh, entries);
            if (moveAt == MoveAt::afterLookingAtNew) {
                moveNow();
            }
            std::vector<DirectoryEntry> seen = types(read(Subdir::seen));
            if (moveAt == MoveAt::afterReadingCur) {
                moveNow();
            }
            append(Subdir::seen, seen, entries);
            dropMovedAndSort(entries);

            const std::vector<std::string> places = placesOf(entries.messages);
            ASSERT_EQ(places.size(), 2U) << testing::PrintToString(places);
            EXPECT_EQ(places[0], "cur/4.other:2,S");
            EXPECT_TRUE(places[1] == "new/5.moving" || places[1] == "cur/5.moving:2,S")
                << places[1];
        }
    }
}

TEST_F(ListingTest, DuplicateUniqueNameStaysTwoWhenBothFilesExist) {
    deliver("new/5.dup");
    MaildirEntries entries;
    append(Subdir::fresh, read(Subdir::fresh), entries);
    deliver("cur/5.dup:2,S");
    append(Subdir::seen, read(Subdir::seen), entries);
    dropMovedAndSort(entries);
    EXPECT_EQ(placesOf(entries.messages), (std::vector<std::string>{"new/5.dup", "cur/5.dup:2,S"}));
}

// Names whose order under the rules goes round in a circle: "100.AM9" is
// before "100.AZ" by bytes (no microseconds in the second), "100.AZ" before
// "100.BM1" by bytes, but "100.BM1" before "100.AM9" by microseconds. The
// numbering must still not depend on the order the directory lists them in.
TEST_F(ListingTest, NumberingDoesNotDependOnTheOrderEntriesAreRead) {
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
        const std::vector<StoredMessage> messages = inDeliveryOrder(names);
        ASSERT_EQ(messages.size(), names.size());
        if (round == 0) {
            first = placesOf(messages);
        } else {
            ASSERT_EQ(placesOf(messages), first) << "round " << round;
        }
    }
    // Whatever the order inside the circle, the timestamps still rule, and
    // twins stay next to each other, new/ first.
    EXPECT_EQ(first.front(), "new/99.M5");
    EXPECT_EQ(first.back(), "new/101.M0");
    const auto twin = std::find(first.begin(), first.end(), "new/100.AZ");
    ASSERT_NE(twin, first.end());
    ASSERT_NE(twin + 1, first.end());
    EXPECT_EQ(*(twin + 1), "cur/100.AZ:2,S");
}

// The index answers where the one message that has a name is, and for no
// name that two messages share or none has.
TEST_F(ListingTest, UniqueIndexFindsEachNameOnce) {
    const std::vector<StoredMessage> ordered = {
        {"1.a", Subdir::fresh},        {"2.b:2,S", Subdir::seen},  {"3.twin", Subdir::fresh},
        {"3.twin:2,S", Subdir::seen},  {"4.c:2,", Subdir::seen},
    };
    const zu::maildir::UniqueIndex index(ordered);
    struct Case {
        const char* unique;
        std::optional<std::uint32_t> slot;
        bool shared;
    };
    const Case cases[] = {
        {"1.a", 0, false},     {"2.b", 1, false},      {"4.c", 4, false},
        {"3.twin", std::nullopt, true},
        {"2.b:2,S", std::nullopt, false}, {"", std::nullopt, false}, {"1.A", std::nullopt, false},
        {"1", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unique);
        EXPECT_EQ(index.find(c.unique), c.slot);
        EXPECT_EQ(index.isShared(c.unique), c.shared);
        // A reading answers its first lookup by going through its messages
        // and later ones from its index: both answer alike.
        const zu::maildir::Reading reading({}, {}, {}, MaildirEntries{{}, ordered}, 2);
        EXPECT_EQ(reading.slotOf(c.unique), c.slot) << "first lookup";
        EXPECT_EQ(reading.slotOf(c.unique), c.slot) << "second lookup";
        EXPECT_EQ(reading.isShared(c.unique), c.shared);
    }
    EXPECT_FALSE(zu::maildir::UniqueIndex().find("1.a"));
}

// The stage that renames twins apart, on its own: only twins are renamed,
// in their own directories, and an entry whose file has gone (another
// program moved it) is dropped, its message known by its other name.
TEST_F(ListingTest, ResolvingSharedNamesRenamesOnlyTwins) {
    deliver("new/1.single", "single\n");
    deliver("new/5.dup", "new twin\n");
    deliver("cur/5.dup:2,S", "cur twin\n");
    deliver("cur/6.gone:2,S", "gone twin\n");
    MaildirEntries entries{{}, {
        {"1.single", Subdir::fresh},
        {"5.dup", Subdir::fresh},
        {"5.dup:2,S", Subdir::seen},
        {"6.gone", Subdir::fresh},  // listed, then moved away before the rename
        {"6.gone:2,S", Subdir::seen},
    }};
    const zu::maildir::SharedNames shared =
        zu::maildir::resolveSharedNames(newFd_.get(), curFd_.get(), entries, true);
    const std::vector<StoredMessage>& messages = entries.messages;
    EXPECT_EQ(shared.renamed, 1U);
    EXPECT_EQ(shared.twins, 0U);
    ASSERT_EQ(messages.size(), 4U);
    EXPECT_EQ(messages[0].fileName(), "1.single");
    EXPECT_NE(messages[1].unique(), "5.dup");
    EXPECT_EQ(messages[2].fileName(), "5.dup:2,S");
    EXPECT_EQ(messages[3].fileName(), "6.gone:2,S");
    EXPECT_EQ(store_test::readFile(maildir_ / "new" / messages[1].fileName()), "new twin\n");
    EXPECT_EQ(store_test::entriesOf(maildir_ / "new"),
              (std::vector<std::string>{"1.single", std::string(messages[1].fileName())}));
    EXPECT_EQ(store_test::entriesOf(maildir_ / "cur"),
              (std::vector<std::string>{"5.dup:2,S", "6.gone:2,S"}));
}

TEST_F(ListingTest, EmptyMaildirListsNothing) { EXPECT_TRUE(ordered().empty()); }

}  // namespace
