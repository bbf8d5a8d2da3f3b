// Maildirs built in a fresh temporary directory for each test (MaildirTest),
// a clock the tests set for the listing cache, and the small file-system
// helpers the store tests share.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "external/mailbox.h"
#include "external/strings.h"
#include "fileio/unique_fd.h"
#include "maildir/listing_cache.h"
#include "scratch_dir.h"

namespace store_test {

namespace fs = std::filesystem;

using test_support::makeMaildir;
using test_support::runUnprivileged;
using test_support::ScratchDir;
using test_support::writeFile;

// The whole content of `file`.
[[nodiscard]] std::string readFile(const fs::path& file);

// Everything left to read from `fd`; nothing when a read fails.
[[nodiscard]] std::optional<std::string> readAll(int fd);

// The names in `dir` ("." and ".." left out), sorted.
[[nodiscard]] std::vector<std::string> entriesOf(const fs::path& dir);

// Every path under `root` with its kind, permission bits, size and
// modification time: two equal snapshots mean nothing was created, removed,
// written or renamed.
using TreeSnapshot = std::map<std::string, std::string>;
[[nodiscard]] TreeSnapshot snapshotTree(const fs::path& root);

// The content of every file directly in `dir`, whatever its name: what a
// rename leaves unchanged.
[[nodiscard]] std::multiset<std::string> contentsIn(const fs::path& dir);

// The files in new/ and cur/ of `maildir` whose unique name is `unique`,
// as "new/<name>" or "cur/<name>", sorted.
[[nodiscard]] std::vector<std::string> filesWithUnique(const fs::path& maildir,
                                                       std::string_view unique);

// Removes everything in `dir`, which stays.
void emptyDirectory(const fs::path& dir);

// Opens the directory `dir` for reading; throws when it cannot.
[[nodiscard]] zu::fileio::UniqueFd openDirectory(const fs::path& dir);

[[nodiscard]] inline zu::PathString pathString(const fs::path& path) {
    return zu::PathString(path.string());
}

// The latest modification or change time of the Maildir's new/ and cur/:
// the moment from which the two-second rule counts.
[[nodiscard]] timespec latestDirectoryTime(const fs::path& maildir);

// Returns once a change made now gets a later change time than new/ and
// cur/ of `maildir` show. File times come from a clock that ticks
// every few milliseconds; a test that lets the cache trust times (with a
// clock set ahead) must not change a directory within the tick of the
// state it kept, which no real clock would have let the cache keep.
void awaitLaterFileTime(const fs::path& maildir);

// The clock the listing cache reads in tests, in one of two modes: the wall
// clock moved by an offset (set ahead, every reading is old enough to keep),
// or a clock of its own that starts at `moment` and moves on by `step` with
// every reading, and so never depends on how fast the test runs. Safe to
// read from several threads.
class TestClock {
public:
    static void followWallClock(std::chrono::nanoseconds offset);
    static void startAt(timespec moment, std::chrono::nanoseconds step = {});

    static timespec now() noexcept;
    // How often now() was called, from any thread.
    [[nodiscard]] static std::int64_t readings() noexcept;
};

// Adds `by` (which may be negative) to a time.
[[nodiscard]] timespec shifted(timespec time, std::chrono::nanoseconds by) noexcept;
[[nodiscard]] std::chrono::nanoseconds between(timespec from, timespec to) noexcept;

// The cache's view of the system in tests: TestClock, and a file system
// that is taken for a local one (its times show every change) or not.
enum class FileSystem { local, network };
[[nodiscard]] zu::maildir::CacheEnvironment testEnvironment(FileSystem fileSystem);

// A test with a Maildir, cur/, new/ and tmp/, of its own in a scratch
// directory.
class MaildirTest : public ::testing::Test {
protected:
    MaildirTest() { makeMaildir(maildir_); }

    // Writes a message to `place` ("new/1.a", "cur/2.b:2,S", ...) in the Maildir.
    void deliver(const std::string& place, std::string_view bytes = "Subject: x\n\nbody\n") const {
        writeFile(maildir_ / place, bytes);
    }

    [[nodiscard]] bool openInbox(zu::Mailbox& mailbox) const {
        return mailbox.open(zu::NameString("INBOX"), pathString(maildir_));
    }
    [[nodiscard]] bool openInboxForDelivery(zu::Mailbox& mailbox) const {
        return mailbox.openForDelivery(zu::NameString("INBOX"), pathString(maildir_));
    }

    // The identifiers in numbering order, message 1 first.
    static std::vector<std::string> uniquesOf(zu::Mailbox& mailbox);
    // The bytes of message `number` as openFile gives them; nothing when it
    // cannot be found or read.
    static std::optional<std::string> contentOf(zu::Mailbox& mailbox, std::int32_t number);
    // The same, for the message found by its identifier.
    static std::optional<std::string> contentOf(zu::Mailbox& mailbox, std::string_view uidl);

    ScratchDir scratch_;
    fs::path maildir_ = scratch_.path() / "Maildir";
};

}  // namespace store_test
