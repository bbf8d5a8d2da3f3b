// The string library: the two value classes in which the package holds every
// text it passes to the mailbox store or gets back from it.
#pragma once

#include <string>
#include <string_view>

namespace zu {

// Mailbox names and unique identifiers. Equality is case-sensitive, as
// Maildir unique names are.
class NameString {
public:
    NameString() = default;
    explicit NameString(std::string_view text) : value_(text) {}

    // Takes the bytes before the text's first NUL.
    NameString& operator=(const char* text);

    [[nodiscard]] const char* c_str() const noexcept { return value_.c_str(); }
    [[nodiscard]] std::string_view view() const noexcept { return value_; }
    [[nodiscard]] bool empty() const noexcept { return value_.empty(); }

    friend bool operator==(const NameString&, const NameString&) = default;

private:
    std::string value_;
};

// Access values and file paths.
class PathString {
public:
    PathString() = default;
    explicit PathString(const char* text);
    explicit PathString(std::string text) noexcept : value_(std::move(text)) {}

    [[nodiscard]] const char* c_str() const noexcept { return value_.c_str(); }
    [[nodiscard]] std::string_view view() const noexcept { return value_; }
    [[nodiscard]] bool empty() const noexcept { return value_.empty(); }

    friend bool operator==(const PathString&, const PathString&) = default;

private:
    std::string value_;
};

}  // namespace zu
