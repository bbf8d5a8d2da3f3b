/*
 * Reads the interpreter's argument array as views and copies names and paths out of it once their
 * length has passed. The views point into the interpreter's memory, so they last no longer than
 * its arguments do.
 */
#include "rexx/arguments.h"

#include <cstring>

namespace zu {

namespace {

// Counted from zero, so this is the fifth argument.
constexpr std::size_t deleteOptionPosition = 4;
constexpr ULONG deleteOptionCount = 5;
constexpr std::string_view deleteOption = "delete";

}  // namespace

std::string_view Arguments::value(std::size_t index) const noexcept {
    if (index >= count_ || array_ == nullptr) {
        return {};
    }
    const RXSTRING& argument = array_[index];
    if (argument.strptr == nullptr) {
        return {};
    }
    // The search is bounded by strlength because the value need not hold a NUL: "ab", NUL, "cd"
    // with length 5 gives the view "ab".
    const void* nul = std::memchr(argument.strptr, '\0', argument.strlength);
    const std::size_t length = nul != nullptr
                                   ? static_cast<std::size_t>(static_cast<const char*>(nul) -
                                                              argument.strptr)
                                   : argument.strlength;
    return {argument.strptr, length};
}

bool takeName(std::string_view value, NameString& into) {
    // A value of exactly longestValue still fits; a longer one leaves `into` untouched.
    if (value.size() > longestValue) {
        return false;
    }
    into = NameString(value);
    return true;
}

bool takePath(std::string_view value, PathString& into) {
    if (value.size() > longestValue) {
        return false;
    }
    into = PathString(std::string(value));
    return true;
}

bool deletionRequested(const Arguments& arguments) noexcept {
    // The count must match exactly, so a sixth argument turns deletion off even when the fifth
    // reads "delete".
    return arguments.count() == deleteOptionCount &&
           equalsIgnoringCase(arguments.value(deleteOptionPosition), deleteOption);
}

}  // namespace zu
