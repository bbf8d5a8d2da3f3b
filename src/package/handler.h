// The frame every entry point runs in: test the argument count, call one
// family function, write its one answer, and let no exception out.
#pragma once

#include "package/rexx.h"

#include "package/answers.h"
#include "package/arguments.h"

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

// Writes the answer's text and a NUL into the interpreter's result buffer.
// The interpreter supplies 256 bytes; should it ever pass less than the
// answer needs, a buffer is taken from the interpreter's own allocator
// rather than writing past the one given.
void writeAnswer(PRXSTRING result, std::string_view text) noexcept;

// `internalFailure` answers what no family function expects, such as
// exhausted memory. The return code is 0 on every path.
APIRET runHandler(ULONG argc, PRXSTRING argv, PRXSTRING result, CountRule rule,
                  FamilyFunction family, Text internalFailure) noexcept;

}  // namespace zu
