// The flags argument of ZuFlagMail: plain letters, set exactly, or groups
// of letters after + and -, added and removed.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "external/mailbox.h"
#include "maildir/filename.h"

namespace zu {

namespace {

bool isSign(char c) noexcept { return c == '+' || c == '-'; }

// Built by appending: GCC 12 at -O3 warns (-Wrestrict, a false alarm) on
// a literal + std::string&& here, and the package build treats warnings as
// errors.
Failure invalid(std::string_view argument, std::string_view why) {
    std::string text = "'";
    text.append(argument);
    text.append("' ");
    text.append(why);
    return fileio::refused({}, text);
}

constexpr std::string_view notAFlag =
    "holds a letter that is not a flag (D F P R S T, a to z)";

Result<FlagsArgument> readExact(std::string_view argument) {
    for (const char letter : argument) {
        // Told apart from other bytes: 'S+T' is a change written wrongly,
        // not a stray byte.
        if (isSign(letter)) {
            return invalid(argument,
                           "mixes plain letters, which set the flags exactly, with + and -, "
                           "which change them");
        }
        if (!maildir::isFlagLetter(letter)) {
            return invalid(argument, notAFlag);
        }
    }
    return FlagsArgument{std::string(argument), std::nullopt};
}

Failure signWithoutLetter(std::string_view argument, char sign) {
    std::string why = "has a ";
    why += sign;
    why += " without a letter after it";
    return invalid(argument, why);
}

// A letter both added and removed asks for two things: which one was meant
// cannot be told.
std::optional<char> addedAndRemoved(const FlagChange& change) noexcept {
    for (const char letter : change.added) {
        if (change.removed.find(letter) != std::string::npos) {
            return letter;
        }
    }
    return std::nullopt;
}

// `argument` starts with a sign, so every letter has a group to go to.
Result<FlagsArgument> readChange(std::string_view argument) {
    FlagChange change;
    std::string* group = nullptr;
    char sign = 0;
    bool groupEmpty = false;
    for (const char letter : argument) {
        if (isSign(letter)) {
            if (group != nullptr && groupEmpty) {
                return signWithoutLetter(argument, sign);
            }
            group = letter == '+' ? &change.added : &change.removed;
            sign = letter;
            groupEmpty = true;
        } else if (!maildir::isFlagLetter(letter)) {
            return invalid(argument, notAFlag);
        } else {
            group->push_back(letter);
            groupEmpty = false;
        }
    }
    if (groupEmpty) {
        return signWithoutLetter(argument, sign);
    }
    if (const std::optional<char> both = addedAndRemoved(change)) {
        return invalid(argument, std::string("both adds and removes ") + *both);
    }
    return FlagsArgument{{}, std::move(change)};
}

}  // namespace

Result<FlagsArgument> readFlagsArgument(std::string_view argument) {
    if (!argument.empty() && isSign(argument.front())) {
        return readChange(argument);
    }
    return readExact(argument);
}

}  // namespace zu
