// Removing many messages in one open (MailboxAccess::removeAll): what it
// counts when other programs delete or rename the messages between the
// finding and the removing, a message it cannot remove, references given
// twice, two opens removing the same messages, and the quota's one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "external/mailbox.h"
#include "maildir/listing_cache.h"
#include "maildir_fixture.h"

namespace {

namespace fs = store_test::fs;
using zu::MessageRef;
using zu::NameString;

class RemovalTest : public store_test::MaildirTest {
protected:
    // Directory times are old enough to trust: a look for a vanished file
    // that finds nothing settles at once.
    RemovalTest() { environment_.followWallClock(std::chrono::hours(1)); }

    [[nodiscard]] std::vector<MessageRef> found(zu::MailboxByIdentifier& mailbox,
                                                const std::vector<const char*>& uniques) const {
        std::vector<MessageRef> messages;
        for (const char* unique : uniques) {
            const std::optional<MessageRef> message = mailbox.find(NameString(unique));
            EXPECT_TRUE(message) << unique;
            if (message) {
                messages.push_back(*message);
            }
        }
        return messages;
    }

    store_test::TestEnvironment environment_;
    zu::maildir::ListingCache cache_{environment_};
};

// Between the finding and the removing, another program deletes one
// message and a mail reader renames another (flags set, moved to cur/):
// the renamed one is found again under its new name and removed; the
// deleted one is gone, not removed. Each is counted once however often it
// is given.
TEST_F(RemovalTest, CountsWhatItUnlinkedAndWhatHadGone) {
    deliver("new/1.a", "one\n");
    deliver("new/2.b", "two\n");
    deliver("cur/3.c:2,S", "three\n");
    deliver("new/4.d", "four\n");
    deliver("new/5.e", "five\n");
    zu::MailboxByIdentifier mailbox(cache_);
    ASSERT_TRUE(openInbox(mailbox));
    std::vector<MessageRef> messages = found(mailbox, {"1.a", "2.b", "3.c", "4.d", "1.a"});
    messages.push_back(messages[2]);
    fs::remove(maildir_ / "new/2.b");
    fs::rename(maildir_ / "new/4.d", maildir_ / "cur/4.d:2,RS");

    const zu::Removal removal = mailbox.removeAll(messages);
    EXPECT_EQ(removal.removed, 3);
    EXPECT_EQ(removal.gone, 1);
    EXPECT_EQ(removal.kept, 0);
    EXPECT_FALSE(removal.firstKept);
    EXPECT_FALSE(removal.flush);
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(files(), std::vector<std::string>{"new/5.e"});
}

// A message whose name another program gave to something that is not a
// file is left alone and reported; the others go all the same.
TEST_F(RemovalTest, OneThatCannotBeRemovedStopsNoOther) {
    deliver("new/1.a", "one\n");
    deliver("new/2.b", "two\n");
    deliver("new/3.c", "three\n");
    zu::MailboxByIdentifier mailbox(cache_);
    ASSERT_TRUE(openInbox(mailbox));
    const std::vector<MessageRef> messages = found(mailbox, {"1.a", "2.b", "3.c"});
    fs::remove(maildir_ / "new/2.b");
    fs::create_directory(maildir_ / "new/2.b");

    const zu::Removal removal = mailbox.removeAll(messages);
    EXPECT_EQ(removal.removed, 2);
    EXPECT_EQ(removal.kept, 1);
    ASSERT_TRUE(removal.firstKept);
    EXPECT_EQ(removal.firstKept->text(),
              (maildir_ / "new/2.b").string() + " is not a regular file");
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(files(), std::vector<std::string>{"new/2.b"});
}

// Two opens that found the same messages remove them in turns: each
// message is counted removed by exactly one, and gone by the other; one
// removed by this open's remove() before is gone, not removed again; a
// reference of an earlier open is refused.
TEST_F(RemovalTest, OfTwoOpensEachMessageIsCountedByOne) {
    const std::vector<const char*> uniques = {"1.a", "2.b", "3.c", "4.d", "5.e", "6.f"};
    for (const char* unique : uniques) {
        deliver(std::string("new/") + unique);
    }
    zu::MailboxByIdentifier first(cache_);
    zu::MailboxByIdentifier second(cache_);
    ASSERT_TRUE(openInbox(first));
    ASSERT_TRUE(openInbox(second));
    const std::vector<MessageRef> firstFound = found(first, uniques);
    const std::vector<MessageRef> secondFound = found(second, uniques);
    ASSERT_TRUE(first.remove(firstFound[0]));

    const zu::Removal early = first.removeAll(std::span(firstFound).first(3));
    const zu::Removal all = second.removeAll(secondFound);
    const zu::Removal late = first.removeAll(firstFound);
    EXPECT_EQ(early.removed, 2);
    EXPECT_EQ(early.gone, 1);
    EXPECT_EQ(all.removed, 3);
    EXPECT_EQ(all.gone, 3);
    EXPECT_EQ(late.removed, 0);
    EXPECT_EQ(late.gone, 6);
    EXPECT_EQ(1 + early.removed + all.removed + late.removed, 6);
    EXPECT_TRUE(first.close());
    EXPECT_TRUE(second.close());
    EXPECT_TRUE(files().empty());

    ASSERT_TRUE(openInbox(first));
    const zu::Removal refused = first.removeAll(std::vector<MessageRef>{firstFound[0]});
    EXPECT_EQ(refused.kept, 1);
    EXPECT_EQ(refused.removed, 0);
    EXPECT_TRUE(first.close());
}

// The Maildir++ quota gets one line for all the removals, as for one
// delivery of many messages: their bytes and their count, negative.
TEST_F(RemovalTest, TheQuotaRecordsAllRemovalsInOneLine) {
    store_test::writeFile(maildir_ / "maildirsize", "1000000S,100C\n15 3\n");
    deliver("new/1.a", "one\n");
    deliver("cur/2.b:2,S", "two!\n");
    deliver("new/3.c", "three\n");
    zu::MailboxByIdentifier mailbox(cache_);
    ASSERT_TRUE(openInbox(mailbox));
    const std::vector<MessageRef> messages = found(mailbox, {"1.a", "2.b", "3.c"});
    fs::remove(maildir_ / "new/3.c");
    const zu::Removal removal = mailbox.removeAll(messages);
    EXPECT_EQ(removal.removed, 2);
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(store_test::readFile(maildir_ / "maildirsize"), "1000000S,100C\n15 3\n-9 -2\n");

    // Nothing removed: no line.
    zu::MailboxByIdentifier empty(cache_);
    ASSERT_TRUE(openInbox(empty));
    EXPECT_EQ(empty.removeAll({}).removed, 0);
    EXPECT_TRUE(empty.close());
    EXPECT_EQ(store_test::readFile(maildir_ / "maildirsize"), "1000000S,100C\n15 3\n-9 -2\n");
}

}  // namespace
