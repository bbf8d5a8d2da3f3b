// The file names of one reading of a Maildir, kept together in a few large
// blocks rather than in an allocation each: a listing of 100,000 messages
// then touches little more memory than its names take, and a walk over them
// stays within a few pages.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace zu::maildir {

class FileNames {
public:
    FileNames() = default;
    FileNames(FileNames&&) noexcept = default;
    FileNames& operator=(FileNames&&) noexcept = default;
    FileNames(const FileNames&) = delete;
    FileNames& operator=(const FileNames&) = delete;

    // A copy of `name`, followed by a NUL so that system calls take it as it
    // is. It stays where it is for as long as this lives, moves included.
    [[nodiscard]] std::string_view keep(std::string_view name);

private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* free_ = nullptr;
    std::size_t left_ = 0;
    std::size_t nextBlock_ = 0;
};

}  // namespace zu::maildir
