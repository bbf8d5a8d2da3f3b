// Maildirs built in a fresh temporary directory for each test (MaildirTest),
// and the small file-system helpers the store tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "external/mailbox.h"
#include "external/strings.h"
#include "fileio/unique_fd.h"
#include "scratch_dir.h"

namespace store_test {

namespace fs = std::filesystem;

using test_support::makeMaildir;
using test_support::runUnprivileged;
using test_support::ScratchDir;
using test_support::writeFile;

// The whole content of `file`.
[[nodiscard]] std::string readFile(const fs::path& file);

// The names in `dir` ("." and ".." left out), sorted.
[[nodiscard]] std::vector<std::string> entriesOf(const fs::path& dir);

// Every path under `root` with its kind, permission bits, size and
// modification time: two equal snapshots mean nothing was created, removed,
// written or renamed.
using TreeSnapshot = std::map<std::string, std::string>;
[[nodiscard]] TreeSnapshot snapshotTree(const fs::path& root);

// Removes everything in `dir`, which stays.
void emptyDirectory(const fs::path& dir);

// Opens the directory `dir` for reading; throws when it cannot.
[[nodiscard]] zu::fileio::UniqueFd openDirectory(const fs::path& dir);

[[nodiscard]] inline zu::PathString pathString(const fs::path& path) {
    return zu::PathString(path.string());
}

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

    // The unique names in numbering order, walking with first/more/next.
    static std::vector<std::string> walk(zu::Mailbox& mailbox);

    ScratchDir scratch_;
    fs::path maildir_ = scratch_.path() / "Maildir";
};

}  // namespace store_test
