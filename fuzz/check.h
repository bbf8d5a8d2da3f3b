// The one way a fuzzer reports a broken rule: print what failed and abort,
// which libFuzzer records as a crash together with the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace zu::fuzz {

[[noreturn]] inline void failCheck(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

}  // namespace zu::fuzz

// A macro only to keep the condition's text and place in the message.
#define ZU_FUZZ_CHECK(condition)                                         \
    do {                                                                 \
        if (!(condition)) {                                              \
            ::zu::fuzz::failCheck(#condition, __FILE__, __LINE__);       \
        }                                                                \
    } while (false)
