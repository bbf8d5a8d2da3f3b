// The frame every entry point runs in: test the argument count, call one
// family function, write its one answer, remember why it failed, and let no
// exception out.
#pragma once

#include "rexx/rexx.h"

#include "rexx/answers.h"
#include "rexx/arguments.h"

namespace zu {

struct CountRule {
    ULONG least;
    ULONG most;
    [[nodiscard]] constexpr bool accepts(ULONG count) const noexcept {
        return count >= least && count <= most;
    }
};

[[nodiscard]] constexpr CountRule exactly(ULONG count) noexcept { return {count, count}; }
[[nodiscard]] constexpr CountRule atLeast(ULONG count) noexcept { return {count, ~ULONG{0}}; }

using FamilyFunction = Answer (*)(const Arguments&);

// One function of the package.
struct FunctionEntry {
    const char* name;  // the REXX name; exported in capitals
    CountRule rule;
    FamilyFunction family;
    // What the function answers should something unforeseen, such as
    // exhausted memory, stop the call.
    Text internalFailure;
    // Whether a call replaces what lastFailure() tells. The function that
    // tells it must not.
    bool remembersOutcome = true;
};

// Writes the answer's text and a NUL into the interpreter's result buffer.
// The interpreter supplies 256 bytes; when that is less than the answer
// needs, a buffer is taken from the interpreter's own allocator rather than
// writing past the one given.
void writeAnswer(PRXSTRING result, std::string_view text) noexcept;

// The return code is 0 on every path.
APIRET runHandler(const FunctionEntry& entry, ULONG argc, PRXSTRING argv,
                  PRXSTRING result) noexcept;

// What made this thread's most recent call of the package fail, as
// "<function>: <why>"; empty after a success.
[[nodiscard]] const std::string& lastFailure() noexcept;

}  // namespace zu
