// How a call's arguments are read.
#pragma once

#include "package/rexx.h"

#include <array>
#include <string_view>

#include "external/strings.h"

namespace zu {

// The interpreter's argument array. An argument's value is its bytes before
// the first NUL, within its length; an argument left out of the list is empty.
class Arguments {
public:
    Arguments(ULONG count, const RXSTRING* array) noexcept : count_(count), array_(array) {}

    [[nodiscard]] ULONG count() const noexcept { return count_; }
    [[nodiscard]] std::string_view value(std::size_t index) const noexcept;

private:
    ULONG count_;
    const RXSTRING* array_;
};

// One call's 256-byte working buffer: it holds one argument value at a time,
// NUL-terminated, and is reused to format values.
class WorkingBuffer {
public:
    static constexpr std::size_t capacity = 256;
    static constexpr std::size_t longestValue = capacity - 1;

    // Copies the value in; false, with nothing copied, when it does not fit.
    [[nodiscard]] bool hold(std::string_view value) noexcept;
    [[nodiscard]] const char* text() const noexcept { return bytes_.data(); }
    [[nodiscard]] char* data() noexcept { return bytes_.data(); }

private:
    std::array<char, capacity> bytes_{};
};

// Each takes one argument through the working buffer; false when its value
// is longer than the buffer can hold. Nothing is ever cut.
[[nodiscard]] bool takeName(WorkingBuffer& buffer, std::string_view value, NameString& into);
[[nodiscard]] bool takePath(WorkingBuffer& buffer, std::string_view value, PathString& into);

// The retrieval functions delete exactly when they get five arguments and the
// fifth reads "delete" in any letter case, nothing before or after it.
[[nodiscard]] bool deletionRequested(const Arguments& arguments) noexcept;

}  // namespace zu
