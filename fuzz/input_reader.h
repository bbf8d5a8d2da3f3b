// Takes a fuzzer's input apart, byte by byte. Past the end of the input it
// gives zeros and empty texts, so that every input drives a whole run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zu::fuzz {

class InputReader {
public:
    InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    [[nodiscard]] bool empty() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint32_t word() {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | byte();
        }
        return value;
    }
    // At most `wanted` bytes.
    std::string bytes(std::size_t wanted) {
        const std::size_t length = std::min(wanted, size_ - std::min(at_, size_));
        std::string taken(reinterpret_cast<const char*>(data_) + at_, length);
        at_ += length;
        return taken;
    }
    // The bytes up to the next NUL (or the end), and the NUL is passed.
    std::string text() {
        std::string taken;
        while (at_ < size_ && data_[at_] != 0) {
            taken.push_back(static_cast<char>(data_[at_++]));
        }
        if (at_ < size_) {
            ++at_;
        }
        return taken;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace zu::fuzz
