// The string library: the two value classes in which the package holds every
// text it passes to the mailbox store or gets back from it, and the letter
// case rules names follow.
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
    explicit PathString(std::string text) noexcept : value_(std::move(text)) {}

    [[nodiscard]] const char* c_str() const noexcept { return value_.c_str(); }
    [[nodiscard]] std::string_view view() const noexcept { return value_; }
    [[nodiscard]] bool empty() const noexcept { return value_.empty(); }

    friend bool operator==(const PathString&, const PathString&) = default;

private:
    std::string value_;
};

// Names compared in any letter case (INBOX, the delete option, keyword
// names) fold ASCII letters only: other bytes are compared as they stand.
[[nodiscard]] constexpr char asciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

[[nodiscard]] constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// A blank, where counts and header values may have them around: a space or
// a tab.
[[nodiscard]] constexpr bool isBlank(char c) noexcept { return c == ' ' || c == '\t'; }

[[nodiscard]] constexpr std::string_view stripBlanks(std::string_view text) noexcept {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

[[nodiscard]] constexpr bool startsWithIgnoringCase(std::string_view text,
                                                    std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace zu
