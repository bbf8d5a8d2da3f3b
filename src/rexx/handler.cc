/*
 * Turns each call from the interpreter into one Answer, whatever happens on the way. A wrong
 * argument count and an exception that escapes the family function both become ordinary failed
 * answers, so runHandler has a single path to the result buffer. The reason behind a failure goes
 * into a thread-local string that lastFailure() hands out, and the next remembered call on that
 * thread overwrites it.
 */
#include "rexx/handler.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

namespace zu {

namespace {

// Per thread, as errno is: interpreter threads call the package side by side.
thread_local std::string lastFailureText;

void rememberOutcome(const FunctionEntry& entry, const Answer& answer) noexcept {
    try {
        lastFailureText.clear();
        if (answer.failed()) {
            lastFailureText = entry.name;
            lastFailureText += ": ";
            lastFailureText += answer.why().empty() ? answer.text() : answer.why();
        }
    } catch (...) {
        // Running out of memory halfway would leave a partial text, so none is kept.
        lastFailureText.clear();
    }
}

// The answer for a failure no family function expects.
Answer unforeseen(const FunctionEntry& entry) noexcept {
    try {
        // Rethrows the exception being handled to sort it by type. Call this only from inside a
        // catch block: with no exception active, throw ends the process.
        throw;
    } catch (const std::bad_alloc&) {
        return {entry.internalFailure, "out of memory"};
    } catch (const std::exception& failure) {
        return {entry.internalFailure, failure.what()};
    } catch (...) {
        return {entry.internalFailure, "an unforeseen failure"};
    }
}

std::string argumentsIn(ULONG count) {
    if (count == 0) {
        return "no arguments";
    }
    return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

// What the function takes and what it got, for ZuMailError(): the answer
// itself is the same for every function.
std::string whatTheRuleWants(CountRule rule, ULONG got) {
    std::string why = "takes ";
    if (rule.least == rule.most) {
        why += argumentsIn(rule.least);
    } else if (rule.most == atLeast(0).most) {
        // An upper limit of the largest ULONG means no limit: atLeast(2) reads "takes 2 or more
        // arguments, got 1".
        why += std::to_string(rule.least) + " or more arguments";
    } else {
        why += std::to_string(rule.least) + " to " + argumentsIn(rule.most);
    }
    return why + ", got " + std::to_string(got);
}

Answer wrongCount(CountRule rule, ULONG got) noexcept {
    try {
        return {Text::wrongArgumentCount, whatTheRuleWants(rule, got)};
    } catch (...) {
        return Text::wrongArgumentCount;
    }
}

}  // namespace

void writeAnswer(PRXSTRING result, std::string_view text) noexcept {
    if (result == nullptr) {
        return;
    }
    const std::size_t needed = text.size() + 1;
    // On entry strlength is the buffer's capacity, on return the text's length. With 256 bytes
    // supplied, a text of 255 still fits with its NUL, while one of 256 needs 257 and gets a new
    // buffer.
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

APIRET runHandler(const FunctionEntry& entry, ULONG argc, PRXSTRING argv,
                  PRXSTRING result) noexcept {
    const Answer answer = [&]() noexcept -> Answer {
        if (!entry.rule.accepts(argc)) {
            return wrongCount(entry.rule, argc);
        }
        try {
            return entry.family(Arguments(argc, argv));
        } catch (...) {
            return unforeseen(entry);
        }
    }();
    writeAnswer(result, answer.text());
    if (entry.remembersOutcome) {
        rememberOutcome(entry, answer);
    }
    return 0;
}

const std::string& lastFailure() noexcept { return lastFailureText; }

}  // namespace zu
