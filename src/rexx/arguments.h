// How a call's arguments are read.
#pragma once

#include "rexx/rexx.h"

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

// The longest value a mailbox name, access value, identifier, path or
// message number may have. Nothing is ever cut: a longer one is refused.
inline constexpr std::size_t longestValue = 255;

// Each takes one argument's value; false, with nothing taken, when it is
// longer than longestValue.
[[nodiscard]] bool takeName(std::string_view value, NameString& into);
[[nodiscard]] bool takePath(std::string_view value, PathString& into);

// The retrieval functions delete exactly when they get five arguments and the
// fifth reads "delete" in any letter case, nothing before or after it.
[[nodiscard]] bool deletionRequested(const Arguments& arguments) noexcept;

}  // namespace zu
