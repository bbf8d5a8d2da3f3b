// Mailbox::store: Maildir delivery of a copy of a file, and what a failed
// delivery leaves behind (nothing).
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "external/mailbox.h"
#include "maildir/delivery.h"
#include "maildir_fixture.h"

namespace {

namespace fs = store_test::fs;
using store_test::pathString;

// Tests deliver a file into a temporary Maildir and then check the directories themselves, so a
// result is judged by the files left in new, tmp and cur as well as by what store returns. Most go
// through storeFile, which opens, stores and closes in one call; those that need a mailbox in a
// particular state, or another process or thread, drive it by hand. splitUniqueName takes
// delivered names apart for checking. source_ is the usual input and has to be written by each
// test before storing. Tests that need another user or host name do that part in a child process.
class DeliveryTest : public store_test::MaildirTest {
protected:
    // Stores `source` through a mailbox freshly opened for delivery, as
    // ZuStoreMail does, and closes it again.
    [[nodiscard]] bool storeFile(const fs::path& source) const {
        zu::MailboxForDelivery mailbox;
        // A failed open is recorded with ADD_FAILURE and an early return, because the ASSERT
        // macros return void and cannot be used in a function that returns bool.
        if (const zu::Done opened = openInbox(mailbox); !opened) {
            ADD_FAILURE() << opened.failure().text();
            return false;
        }
        // The result is taken before closing, so a failed close shows up as a test failure of its
        // own and does not change what the caller learns about the store.
        const bool stored = mailbox.store(pathString(source)).ok();
        EXPECT_TRUE(mailbox.close());
        return stored;
    }

    // tmp may legitimately be absent, since some tests remove it, so it is listed only when it
    // exists; new and cur must be there.
    void expectNothingDelivered() const {
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
        if (fs::exists(maildir_ / "tmp")) {
            EXPECT_TRUE(store_test::entriesOf(maildir_ / "tmp").empty());
        }
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
    }

    fs::path source_ = scratch_.path() / "message.eml";
};

// The parts of a unique name "<seconds>.M<micros>P<pid>Q<counter>.<host>";
// nothing when the name has another shape.
struct UniqueParts {
    std::string seconds;
    std::string micros;
    std::string pid;
    std::string counter;
    std::string host;
};

// Consumes the name from left to right. "1700000000.M42P7Q3.box" gives seconds "1700000000",
// micros "42", pid "7", counter "3" and host "box". The numbers stay strings, so callers convert
// them only after the shape has been accepted.
std::optional<UniqueParts> splitUniqueName(std::string_view name) {
    // Takes a run of digits plus the character that must follow it off the front of name, which it
    // holds by reference, so consecutive calls walk along the name. On a mismatch name is left as
    // it was.
    const auto digitsThen = [&name](char end) -> std::optional<std::string> {
        std::size_t length = 0;
        while (length < name.size() && name[length] >= '0' && name[length] <= '9') {
            ++length;
        }
        // At least one digit is required, and the length is compared with the size before
        // name[length] is read, so a name that ends in digits is refused without reading past its
        // end.
        if (length == 0 || length == name.size() || name[length] != end) {
            return std::nullopt;
        }
        std::string digits(name.substr(0, length));
        name.remove_prefix(length + 1);
        return digits;
    };
    UniqueParts parts;
    const auto seconds = digitsThen('.');
    // For "12." the call above leaves name empty, so emptiness has to be tested before front().
    if (!seconds || name.empty() || name.front() != 'M') {
        return std::nullopt;
    }
    name.remove_prefix(1);
    const auto micros = digitsThen('P');
    // Each step runs only if the one before it succeeded, so a missing counter stands for a
    // failure in any of the three and one check is enough before all of them are dereferenced.
    const auto pid = micros ? digitsThen('Q') : std::nullopt;
    const auto counter = pid ? digitsThen('.') : std::nullopt;
    // What remains is the host. It must not be empty but is otherwise taken whole, so a host with
    // dots in it stays in one piece.
    if (!counter || name.empty()) {
        return std::nullopt;
    }
    return UniqueParts{*seconds, *micros, *pid, *counter, std::string(name)};
}

// Builds 3 * (256 + 7) = 789 bytes: each byte value including NUL, then line ends in odd
// combinations and a line holding a lone dot. A copy that stops at NUL, translates line ends or
// treats the dot specially would differ.
std::string allByteValues() {
    std::string bytes;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) {
            bytes += static_cast<char>(value);
        }
        bytes += "\r\n.\r\n\n\r";
    }
    return bytes;
}

TEST_F(DeliveryTest, StoredMessageIsAnExactCopyInNew) {
    // 307207 carriage returns, an odd count, so a copy made in blocks of an even size ends with a
    // partial block.
    const std::string large(300 * 1024 + 7, '\r');
    // The empty string matters too: an empty source must still produce one delivered file, of
    // length zero.
    const std::vector<std::string> contents = {
        "Subject: hello\r\n\r\nCR LF lines\r\n",
        "",
        allByteValues(),
        large + "\nend",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content.size());
        // Cleared in each round so that the single entry found below can only be this round's
        // delivery.
        store_test::emptyDirectory(maildir_ / "new");
        store_test::emptyDirectory(maildir_ / "tmp");
        store_test::writeFile(source_, content);
        ::chmod(source_.c_str(), 0640);
        // Taken after the write and the chmod, so the comparison at the end of the round sees only
        // what the store did to the source.
        const store_test::TreeSnapshot sourceBefore = store_test::snapshotTree(scratch_.path());

        ASSERT_TRUE(storeFile(source_));

        const std::vector<std::string> delivered = store_test::entriesOf(maildir_ / "new");
        ASSERT_EQ(delivered.size(), 1U);
        EXPECT_EQ(store_test::readFile(maildir_ / "new" / delivered[0]), content);
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "tmp").empty());
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "cur").empty());
        // The source is untouched.
        EXPECT_EQ(store_test::readFile(source_), content);
        EXPECT_EQ(store_test::snapshotTree(scratch_.path()).at("message.eml"),
                  sourceBefore.at("message.eml"));
    }
}

TEST_F(DeliveryTest, UniqueNameHasTheMaildirShape) {
    store_test::writeFile(source_, "x\n");
    // Read before the first store and again after the second, these times enclose both deliveries.
    // The bounds below are inclusive because everything may happen within one second.
    timeval before{};
    ::gettimeofday(&before, nullptr);
    ASSERT_TRUE(storeFile(source_));
    // Listed between the two stores, which is the only moment when it is certain which name came
    // first.
    const std::vector<std::string> firstDelivery = store_test::entriesOf(maildir_ / "new");
    ASSERT_TRUE(storeFile(source_));
    timeval after{};
    ::gettimeofday(&after, nullptr);

    // The zeroed array and the length of one less keep a terminating NUL in place even if the host
    // name is cut short.
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    std::vector<unsigned long> counters;
    for (const std::string& name : store_test::entriesOf(maildir_ / "new")) {
        SCOPED_TRACE(name);
        const std::optional<UniqueParts> parts = splitUniqueName(name);
        ASSERT_TRUE(parts);
        const long long seconds = std::stoll(parts->seconds);
        EXPECT_GE(seconds, before.tv_sec);
        EXPECT_LE(seconds, after.tv_sec);
        EXPECT_LT(std::stol(parts->micros), 1000000);
        EXPECT_EQ(std::stol(parts->pid), ::getpid());
        // The plain host name is expected here, which holds as long as it has no character that
        // gets escaped in a unique name.
        EXPECT_EQ(parts->host, host);
        counters.push_back(std::stoul(parts->counter));
    }
    ASSERT_EQ(counters.size(), 2U);
    // The counter has to differ between two deliveries of one process, since seconds, micros and
    // pid could all be equal.
    EXPECT_NE(counters[0], counters[1]);

    // The names keep delivery order: the first message stored is number 1.
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_EQ(mailbox.count(), 2);
    // Checked before firstDelivery[0] is read on the next line.
    ASSERT_EQ(firstDelivery.size(), 1U);
    EXPECT_EQ(mailbox.uidl(*mailbox.find(1)), firstDelivery[0]);
    EXPECT_TRUE(mailbox.close());
}

// A '/' or ':' in the host name would make a path or an info part of the
// unique name. Changing the host name needs a UTS namespace of its own.
TEST_F(DeliveryTest, HostNameIsEscapedInTheUniqueName) {
    // The child changes its own host name, so the name it generates has to come back to the parent
    // through a pipe.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it never returns into the test runner or
    // runs the exit handlers it inherited from the parent.
    if (child == 0) {
        ::close(pipeFds[0]);
        constexpr char odd[] = "mail/host:1";
        // sizeof counts the terminating NUL, hence the minus one. Exit status 2 is reserved for a
        // refused setup, which the parent turns into a skip, while 1 means the name was not fully
        // written.
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(odd, sizeof odd - 1) != 0) {
            ::_exit(2);
        }
        const std::string name = zu::maildir::freshUniqueName();
        const bool written = ::write(pipeFds[1], name.data(), name.size()) ==
                             static_cast<ssize_t>(name.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end by now; otherwise read would never report end of
    // file and the loop below would hang after the child exits.
    std::string name;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        name.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Examined only after waitpid, so the child is reaped even when the test is skipped.
    if (WEXITSTATUS(status) == 2) {
        GTEST_SKIP() << "cannot set a host name here";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::optional<UniqueParts> parts = splitUniqueName(name);
    ASSERT_TRUE(parts) << name;
    // '/' is octal 057 and ':' is octal 072. The escape has exactly three digits, so the last "1"
    // in "\0721" is the host name's own.
    EXPECT_EQ(parts->host, "mail\\057host\\0721");
}

// Mail delivered while a procedure walks the mailbox waits for its next open.
TEST_F(DeliveryTest, CountAndNumbersOfAnOpenMailboxStayFixed) {
    deliver("cur/1.old:2,S", "old\n");
    store_test::writeFile(source_, "new\n");
    zu::Mailbox mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // storeFile uses a second mailbox object, so the one opened above sees these deliveries as
    // coming from outside.
    ASSERT_TRUE(storeFile(source_));
    ASSERT_TRUE(storeFile(source_));
    EXPECT_EQ(mailbox.count(), 1);
    EXPECT_FALSE(mailbox.find(2));
    EXPECT_EQ(mailbox.uidl(*mailbox.find(1)), "1.old");
    EXPECT_TRUE(mailbox.close());

    ASSERT_TRUE(openInbox(mailbox));
    // One old message plus two new ones. The old message keeps number 1, and its uidl is the file
    // name without the ":2,S" part.
    EXPECT_EQ(mailbox.count(), 3);
    EXPECT_EQ(mailbox.uidl(*mailbox.find(1)), "1.old");
    EXPECT_EQ(contentOf(mailbox, 3), "new\n");
    EXPECT_TRUE(mailbox.close());
}

TEST_F(DeliveryTest, MissingTmpIsCreated) {
    fs::remove(maildir_ / "tmp");
    store_test::writeFile(source_, "x\n");
    ASSERT_TRUE(storeFile(source_));
    EXPECT_TRUE(fs::is_directory(maildir_ / "tmp"));
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "tmp").empty());
    EXPECT_EQ(store_test::entriesOf(maildir_ / "new").size(), 1U);
}

TEST_F(DeliveryTest, TmpThatIsNotADirectoryFails) {
    fs::remove(maildir_ / "tmp");
    store_test::writeFile(maildir_ / "tmp", "in the way\n");
    store_test::writeFile(source_, "x\n");
    EXPECT_FALSE(storeFile(source_));
    // tmp is a plain file in this test, so it is checked by content below and not through
    // expectNothingDelivered, which lists tmp as a directory.
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
    EXPECT_EQ(store_test::readFile(maildir_ / "tmp"), "in the way\n");
}

TEST_F(DeliveryTest, StoresIntoAFolder) {
    store_test::makeMaildir(maildir_ / ".Sent", false);
    store_test::writeFile(source_, "sent\n");
    zu::MailboxForDelivery mailbox;
    // The path given is still that of the Maildir; the name "INBOX.Sent" selects its ".Sent"
    // subdirectory, and the delivery must land there and not in the inbox.
    ASSERT_TRUE(mailbox.open(zu::NameString("INBOX.Sent"), pathString(maildir_)));
    ASSERT_TRUE(mailbox.store(pathString(source_)));
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(store_test::entriesOf(maildir_ / ".Sent/new").size(), 1U);
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
}

TEST_F(DeliveryTest, SymbolicLinkToARegularFileIsFollowed) {
    store_test::writeFile(source_, "through a link\n");
    fs::create_symlink(source_, scratch_.path() / "link.eml");
    ASSERT_TRUE(storeFile(scratch_.path() / "link.eml"));
    const std::vector<std::string> delivered = store_test::entriesOf(maildir_ / "new");
    ASSERT_EQ(delivered.size(), 1U);
    // The delivered entry has to be a file of its own, not a copy of the link, or the message
    // would vanish with its source.
    EXPECT_FALSE(fs::is_symlink(maildir_ / "new" / delivered[0]));
    EXPECT_EQ(store_test::readFile(maildir_ / "new" / delivered[0]), "through a link\n");
}

TEST_F(DeliveryTest, WhatIsNotARegularFileIsRefused) {
    fs::create_directory(scratch_.path() / "directory");
    fs::create_symlink("nowhere", scratch_.path() / "dangling");
    struct Case {
        const char* what;
        fs::path source;
    };
    const Case cases[] = {
        {"missing", scratch_.path() / "missing.eml"},
        {"a directory", scratch_.path() / "directory"},
        {"a dangling link", scratch_.path() / "dangling"},
        {"empty path", fs::path()},
        {"a character device", "/dev/null"},
    };
    // The pass with tmp must come first: the second pass removes the directory and nothing here
    // puts it back.
    for (const bool withTmp : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (!withTmp) {
                fs::remove_all(maildir_ / "tmp");
            }
            EXPECT_FALSE(storeFile(c.source));
            expectNothingDelivered();
            // Refused before anything was made.
            EXPECT_EQ(fs::exists(maildir_ / "tmp"), withTmp);
        }
    }
}

// Opening a named pipe without a writer blocks in a reader that does not
// guard against it. Should that happen, the test becomes the writer, so it
// fails instead of hanging.
TEST_F(DeliveryTest, NamedPipeFailsAtOnce) {
    const fs::path fifo = scratch_.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    zu::MailboxForDelivery mailbox;
    ASSERT_TRUE(openInbox(mailbox));
    // The store runs on another thread so that this one can time it. The lambda uses mailbox by
    // reference, so mailbox must not be closed or destroyed before get() has returned.
    auto stored =
        std::async(std::launch::async, [&] { return mailbox.store(pathString(fifo)).ok(); });
    if (stored.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "store blocked on a named pipe";
        // With O_NONBLOCK this open fails at once if no reader holds the pipe, so it cannot hang
        // itself. If a reader is waiting, opening and closing lets it go on to end of file, and
        // get() can return.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            ::close(writer);
        }
    }
    EXPECT_FALSE(stored.get());
    EXPECT_TRUE(mailbox.close());
    expectNothingDelivered();
}

// Root reads any file, so the unreadable source is tried in a child process
// that has given root up; the readable source beside it shows the child can
// deliver at all.
TEST_F(DeliveryTest, UnreadableFileFails) {
    // The child may be neither owner nor group member of these directories, so they are opened to
    // all; then only the mode of the source can decide the outcome.
    for (const fs::path& dir : {maildir_, maildir_ / "cur", maildir_ / "new", maildir_ / "tmp"}) {
        fs::permissions(dir, fs::perms::all);
    }
    store_test::writeFile(source_, "secret\n");
    // expected serves twice: as the child's result (1 stored, 0 refused) and as the number of
    // files then found in new.
    struct Case {
        fs::perms mode;
        int expected;
    };
    // Owner and others get the same permission, so the outcome is the same whether or not the
    // child's user owns the file.
    const Case cases[] = {{fs::perms::owner_read | fs::perms::others_read, 1},
                          {fs::perms::owner_write | fs::perms::others_write, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        fs::permissions(source_, c.mode);
        // 2 and 3 report a failed open or close. Neither equals an expected value, so such a
        // failure cannot pass for a refused store.
        const int result = store_test::runUnprivileged([&] {
            zu::MailboxForDelivery mailbox;
            if (!openInbox(mailbox)) {
                return 2;
            }
            const bool stored = mailbox.store(pathString(source_)).ok();
            return mailbox.close() ? static_cast<int>(stored) : 3;
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(store_test::entriesOf(maildir_ / "new").size(),
                  static_cast<std::size_t>(c.expected));
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "tmp").empty());
        store_test::emptyDirectory(maildir_ / "new");
    }
}

// directory is set on the Maildir itself, and message is the exact mode then expected of the
// delivered file. For example, 0711 without its execute bits is 0600, and 02770 loses the setgid
// bit as well and gives 0660.
struct ModeCase {
    mode_t directory;
    mode_t message;
};

// A new message file gets the mailbox directory's mode without the execute
// bits, so it can never grant more than the directory does, and never
// carries a setuid, setgid or sticky bit.
const ModeCase modeCases[] = {
    {0700, 0600}, {0750, 0640}, {0770, 0660}, {0755, 0644},
    {0711, 0600}, {0705, 0604}, {02770, 0660}, {01777, 0666},
};

// The source stays at 0644 throughout, so a delivery that copied the source's mode would fail in
// the cases that expect something else.
TEST_F(DeliveryTest, MessageModeFollowsTheMailboxDirectory) {
    store_test::writeFile(source_, "x\n");
    ::chmod(source_.c_str(), 0644);
    for (const ModeCase& c : modeCases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.directory);
        store_test::emptyDirectory(maildir_ / "new");
        // Only the top directory changes, not new or tmp, which ties the message's mode to the
        // Maildir and not to the subdirectory the file is in.
        ASSERT_EQ(::chmod(maildir_.c_str(), c.directory), 0);
        ASSERT_TRUE(storeFile(source_));
        const std::vector<std::string> delivered = store_test::entriesOf(maildir_ / "new");
        ASSERT_EQ(delivered.size(), 1U);
        struct stat status {};
        ASSERT_EQ(::stat((maildir_ / "new" / delivered[0]).c_str(), &status), 0);
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray
        // one would be noticed.
        EXPECT_EQ(status.st_mode & 07777, c.message);
    }
}

// A procedure run by root files mail for a user: the message belongs to
// the owner and group of the mailbox directory, like the mail already there.
TEST_F(DeliveryTest, RootGivesTheMessageTheMailboxDirectorysOwner) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file away";
    }
    // Both ids differ from root's 0, so a message left with root's ownership is told apart from
    // one that was handed over.
    constexpr uid_t owner = 65534;
    constexpr gid_t group = 8;
    store_test::writeFile(source_, "for the owner\n");
    for (const fs::path& dir : {maildir_, maildir_ / "new", maildir_ / "tmp"}) {
        ASSERT_EQ(::chown(dir.c_str(), owner, group), 0);
    }
    ASSERT_EQ(::chmod(maildir_.c_str(), 0750), 0);
    ASSERT_TRUE(storeFile(source_));
    const std::vector<std::string> delivered = store_test::entriesOf(maildir_ / "new");
    ASSERT_EQ(delivered.size(), 1U);
    struct stat status {};
    ASSERT_EQ(::stat((maildir_ / "new" / delivered[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, owner);
    EXPECT_EQ(status.st_gid, group);
    // 0750 without the execute bits; the mode has to be right together with the new ownership.
    EXPECT_EQ(status.st_mode & 07777, 0640U);
}

// Anyone else may not give a file away; that is no reason to refuse the
// delivery. The message stays the storing user's own.
TEST_F(DeliveryTest, StoringIntoAnotherUsersMailboxKeepsOwnOwnership) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a mailbox of another user's";
    }
    store_test::writeFile(source_, "from another user\n");
    ::chmod(source_.c_str(), 0644);
    // The child must be able to create files in tmp and new. The Maildir itself is set separately
    // to 0775, because the message's mode is derived from it: 0775 gives 0664.
    for (const fs::path& dir : {maildir_ / "cur", maildir_ / "new", maildir_ / "tmp"}) {
        fs::permissions(dir, fs::perms::all);
    }
    ASSERT_EQ(::chmod(maildir_.c_str(), 0775), 0);
    const int result = store_test::runUnprivileged([&] {
        zu::MailboxForDelivery mailbox;
        if (!mailbox.open(zu::NameString("INBOX"), pathString(maildir_))) {
            return 2;
        }
        const bool stored = mailbox.store(pathString(source_)).ok();
        return mailbox.close() ? static_cast<int>(stored) : 3;
    });
    ASSERT_EQ(result, 1);
    const std::vector<std::string> delivered = store_test::entriesOf(maildir_ / "new");
    ASSERT_EQ(delivered.size(), 1U);
    struct stat status {};
    ASSERT_EQ(::stat((maildir_ / "new" / delivered[0]).c_str(), &status), 0);
    // The mailbox directory belongs to root here, so a nonzero uid shows the message was not given
    // to the directory's owner.
    EXPECT_NE(status.st_uid, 0U);
    EXPECT_EQ(status.st_mode & 07777, 0664U);
    EXPECT_TRUE(store_test::entriesOf(maildir_ / "tmp").empty());
}

TEST_F(DeliveryTest, StoreWithoutAnOpenMailboxFails) {
    deliver("new/1.a");
    store_test::writeFile(source_, "x\n");
    // Taken before both attempts, the one on a mailbox never opened and the one on a mailbox
    // already closed, so the comparison at the end covers the two together.
    const store_test::TreeSnapshot before = store_test::snapshotTree(maildir_);
    zu::MailboxForDelivery mailbox;
    const zu::Done unopened = mailbox.store(pathString(source_));
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.failure().text(), "no mailbox is open");
    ASSERT_TRUE(openInbox(mailbox));
    ASSERT_TRUE(mailbox.close());
    EXPECT_FALSE(mailbox.store(pathString(source_)));
    EXPECT_EQ(store_test::snapshotTree(maildir_), before);
}

// A user who makes tmp a link must not have a procedure run by root write
// through it; the Maildir's own path may be a link.
TEST_F(DeliveryTest, LinkAtTmpFailsAndNothingIsWrittenThroughIt) {
    const fs::path elsewhere = scratch_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    store_test::writeFile(source_, "x\n");
    // A link to a real directory would let files appear in elsewhere, while a dangling one could
    // cause its target to be created; each has its own check below.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling" : "to a directory");
        // remove_all deletes a link itself and does not follow it, so elsewhere survives into the
        // second round.
        fs::remove_all(maildir_ / "tmp");
        fs::create_symlink(dangling ? scratch_.path() / "nowhere" : elsewhere, maildir_ / "tmp");
        zu::MailboxForDelivery mailbox;
        ASSERT_TRUE(openInbox(mailbox));
        EXPECT_FALSE(mailbox.store(pathString(source_)));
        EXPECT_TRUE(mailbox.close());
        EXPECT_TRUE(store_test::entriesOf(elsewhere).empty());
        EXPECT_FALSE(fs::exists(scratch_.path() / "nowhere"));
        EXPECT_TRUE(store_test::entriesOf(maildir_ / "new").empty());
        // The link must still be there: a store that replaced it with a real directory would fail
        // here.
        EXPECT_TRUE(fs::is_symlink(maildir_ / "tmp"));
    }
    // With the link gone there is no tmp, so the store below also has to create one, this time
    // through a link to the Maildir as a whole.
    fs::remove(maildir_ / "tmp");
    fs::create_symlink(maildir_, scratch_.path() / "link-to-Maildir");
    zu::MailboxForDelivery mailbox;
    ASSERT_TRUE(mailbox.open(zu::NameString("INBOX"),
                             pathString(scratch_.path() / "link-to-Maildir")));
    EXPECT_TRUE(mailbox.store(pathString(source_)));
    EXPECT_TRUE(mailbox.close());
    EXPECT_EQ(store_test::entriesOf(maildir_ / "new").size(), 1U);
    // is_directory follows links, so the second test is needed to show that tmp is a real
    // directory.
    EXPECT_TRUE(fs::is_directory(maildir_ / "tmp") && !fs::is_symlink(maildir_ / "tmp"));
}

}  // namespace
