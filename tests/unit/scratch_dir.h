// A temporary directory for one test, removed with everything in it when the
// test ends, and the descriptor count that shows whether a call leaked one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace unit {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    // The path of `relative` inside the directory.
    [[nodiscard]] std::string operator/(std::string_view relative) const;

    // Writes `bytes` to the file `relative` (replacing it); returns its path.
    std::string write(std::string_view relative, std::string_view bytes) const;
    // Creates the directory `relative`; returns its path.
    std::string makeDirectory(std::string_view relative) const;

private:
    std::string path_;
};

// The number of open descriptors of this process.
[[nodiscard]] std::size_t openDescriptorCount();

}  // namespace unit
