// A temporary directory for one test, and the small file-system helpers the
// unit and the store tests share.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace test_support {

// A temporary directory, removed with everything in it when the test ends.
// It is open to other users, so a child process that gave up root can
// reach what is built inside it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // The path of `relative` inside the directory.
    [[nodiscard]] std::string operator/(std::string_view relative) const;

    // Writes `bytes` to the file `relative` (replacing it); returns its path.
    std::string write(std::string_view relative, std::string_view bytes) const;
    // Creates the directory `relative`; returns its path.
    std::string makeDirectory(std::string_view relative) const;

private:
    std::filesystem::path path_;
};

// Writes `bytes` to `file`, replacing it.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// Creates `dir` with cur/ and new/, and tmp/ unless told not to.
void makeMaildir(const std::filesystem::path& dir, bool withTmp = true);

// Runs `body` as a user without root's power to ignore permissions: in a
// child process that switched to an unprivileged user id when this process
// runs as root, in this process otherwise. Returns what `body` returned, or
// -1 when the child could not switch or died.
[[nodiscard]] int runUnprivileged(const std::function<int()>& body);

// The number of open descriptors of this process.
[[nodiscard]] std::size_t openDescriptorCount();

}  // namespace test_support
