// Maildirs built in a fresh temporary directory for each test (MaildirTest),
// a clock the tests set for the listing cache, and the small file-system
// helpers the store tests share.
#pragma once

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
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
#include "maildir/environment.h"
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

// The entries of new/ and then cur/ of a Maildir, as "new/1.a" and
// "cur/2.b:2,S", each directory's in the order the directory gives them.
[[nodiscard]] std::vector<std::string> messageFiles(const fs::path& maildir);

// The files in new/ and cur/ of `maildir` whose unique name is `unique`,
// as "new/<name>" or "cur/<name>", sorted.
[[nodiscard]] std::vector<std::string> filesWithUnique(const fs::path& maildir,
                                                       std::string_view unique);

// Removes everything in `dir`, which stays.
void emptyDirectory(const fs::path& dir);

// What a failed operation said, for a test's message; empty after a success.
template <typename T>
[[nodiscard]] std::string why(const zu::Result<T>& result) {
    return result ? std::string() : result.failure().text();
}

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

// Adds `by` (which may be negative) to a time.
[[nodiscard]] timespec shifted(timespec time, std::chrono::nanoseconds by) noexcept;
[[nodiscard]] std::chrono::nanoseconds between(timespec from, timespec to) noexcept;

// Whether the test's file system is taken for a local one (its times show
// every change) or a network one.
enum class FileSystem { local, network };

// The store's view of the system in a test: a file system taken for local
// or network, and a clock in one of two modes: the wall clock moved by an
// offset (set ahead, every reading is old enough to keep), or a clock of its
// own that starts at `moment` and moves on by `step` with every reading, and
// so never depends on how fast the test runs. Pauses do not wait. At a step
// another program may act, `onStep` runs. Safe to read from several threads.
class TestEnvironment : public zu::maildir::Environment {
public:
    explicit TestEnvironment(FileSystem fileSystem = FileSystem::local) noexcept
        : local_(fileSystem == FileSystem::local) {}

    void setFileSystem(FileSystem fileSystem) noexcept { local_ = fileSystem == FileSystem::local; }
    void followWallClock(std::chrono::nanoseconds offset) noexcept;
    void startAt(timespec moment, std::chrono::nanoseconds step = {}) noexcept;
    // How often now() was called, from any thread.
    [[nodiscard]] std::int64_t readings() const noexcept { return readings_; }

    [[nodiscard]] timespec now() const noexcept override;
    void pause() const override {}
    [[nodiscard]] bool timesShowEveryChange(int) const noexcept override { return local_; }
    void reach(zu::maildir::Step step) const override {
        if (onStep) {
            onStep(step);
        }
    }

    std::function<void(zu::maildir::Step)> onStep;

private:
    std::atomic<bool> local_;
    std::atomic<bool> ownClock_{false};
    mutable std::atomic<std::int64_t> offsetOrMoment_{0};
    std::atomic<std::int64_t> stepPerReading_{0};
    mutable std::atomic<std::int64_t> readings_{0};
};

// A test with a Maildir, cur/, new/ and tmp/, of its own in a scratch
// directory.
class MaildirTest : public ::testing::Test {
protected:
    MaildirTest() { makeMaildir(maildir_); }

    // Writes a message to `place` ("new/1.a", "cur/2.b:2,S", ...) in the Maildir.
    void deliver(const std::string& place, std::string_view bytes = "Subject: x\n\nbody\n") const {
        writeFile(maildir_ / place, bytes);
    }

    // The messages' files of the test's Maildir, as messageFiles gives them.
    [[nodiscard]] std::vector<std::string> files() const { return messageFiles(maildir_); }

    // Opens INBOX of the test's Maildir, whatever the kind of open.
    template <typename Box>
    [[nodiscard]] zu::Done openInbox(Box& mailbox) const {
        return mailbox.open(zu::NameString("INBOX"), pathString(maildir_));
    }

    // The identifiers in numbering order, message 1 first.
    static std::vector<std::string> uniquesOf(zu::Mailbox& mailbox);
    // The bytes of message `number` as openFile gives them; nothing when it
    // cannot be found or read.
    static std::optional<std::string> contentOf(zu::Mailbox& mailbox, std::int32_t number);
    // The same, for the message found by its identifier.
    static std::optional<std::string> contentOf(zu::Mailbox& mailbox, std::string_view uidl);
    static std::optional<std::string> contentOf(zu::MailboxAccess& mailbox, zu::MessageRef message);

    ScratchDir scratch_;
    fs::path maildir_ = scratch_.path() / "Maildir";
};

}  // namespace store_test
