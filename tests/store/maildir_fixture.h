// Maildirs built in a fresh temporary directory for each test, and the small
// file-system helpers the store tests share.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "external/strings.h"

namespace store_test {

namespace fs = std::filesystem;

// A temporary directory, removed with everything in it when the test ends.
// It is open to other users, so a child process that gave up root can
// reach the Maildirs built inside it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const fs::path& path() const noexcept { return path_; }

private:
    fs::path path_;
};

// Creates `dir` with cur/ and new/, and tmp/ unless told not to.
void makeMaildir(const fs::path& dir, bool withTmp = true);

// Writes `bytes` to `file`, replacing it.
void writeFile(const fs::path& file, std::string_view bytes);
[[nodiscard]] std::string readFile(const fs::path& file);

// The names in `dir` ("." and ".." left out), sorted.
[[nodiscard]] std::vector<std::string> entriesOf(const fs::path& dir);

// Every path under `root` with its kind, permission bits, size and
// modification time: two equal snapshots mean nothing was created, removed,
// written or renamed.
using TreeSnapshot = std::map<std::string, std::string>;
[[nodiscard]] TreeSnapshot snapshotTree(const fs::path& root);

// Runs `body` as a user without root's power to ignore permissions: in a
// child process that switched to an unprivileged user id when this process
// runs as root, in this process otherwise. Returns what `body` returned, or
// -1 when the child could not switch or died.
[[nodiscard]] int runUnprivileged(const std::function<int()>& body);

[[nodiscard]] inline zu::PathString pathString(const fs::path& path) {
    return zu::PathString(path.string());
}

}  // namespace store_test
