/*
 * Carries one call from its argument count to its written answer. runHandler tests the count
 * first, so a family function runs only with a number of arguments its rule accepts, and any
 * exception becomes the fallback text. writeAnswer is noexcept, so the catch is there for the
 * family function.
 */
#include "package/handler.h"

#include <cstring>

namespace zu {

void writeAnswer(PRXSTRING result, std::string_view text) noexcept {
    if (result == nullptr) {
        return;
    }
    // The NUL needs room but is not counted in the result: a 2-character answer needs 3 bytes and
    // sets strlength to 2.
    const std::size_t needed = text.size() + 1;
    if (result->strptr == nullptr || result->strlength < needed) {
        void* buffer = RexxAllocateMemory(static_cast<ULONG>(needed));
        if (buffer == nullptr) {
            result->strlength = 0;
            return;
        }
        result->strptr = static_cast<char*>(buffer);
    }
    std::memcpy(result->strptr, text.data(), text.size());
    result->strptr[text.size()] = '\0';
    result->strlength = static_cast<ULONG>(text.size());
}

APIRET runHandler(ULONG argc, PRXSTRING argv, PRXSTRING result, CountRule rule,
                  FamilyFunction family, Text internalFailure) noexcept {
    try {
        if (!rule.accepts(argc)) {
            writeAnswer(result, textOf(Text::wrongArgumentCount));
            return 0;
        }
        const Answer answer = family(Arguments(argc, argv));
        writeAnswer(result, answer.text());
    } catch (...) {
        writeAnswer(result, textOf(internalFailure));
    }
    // A nonzero return would make the interpreter raise an error in the script instead of handing
    // it the answer.
    return 0;
}

}  // namespace zu
