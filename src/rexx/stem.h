// Writing lists into a stem variable of the calling procedure: tails 1..N in
// the order the values come, then tail 0 with N; and reading a list the
// procedure wrote the same way. Each variable is one symbolic request, so
// the interpreter judges the name as if the procedure had written it (msg.
// and MSG. are the same stem).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zu {

class StemName {
public:
    // Room behind the period for the longest tail, ten digits, and the NUL.
    static constexpr std::size_t lastPeriodIndex = 128 - 12;
    // And for a field of a tail (setField): a period and up to ten digits.
    static constexpr std::size_t bufferSize = 128 + 11;

    enum class Prepared { ready, noPeriod, tooLong };

    // Keeps the stem up to and including its first period; what follows the
    // period is never used. A value without a period names no stem.
    [[nodiscard]] Prepared prepare(std::string_view value) noexcept;

    // The variable name for one tail, e.g. "MSG.12". Valid until the next
    // call.
    [[nodiscard]] std::string_view nameFor(std::int32_t tail) noexcept;

    // Sets the tail to every byte of the value: REXX values may hold NUL
    // bytes, so a message line that holds one reaches the procedure whole.
    // False when the interpreter did not store the value: it refused the
    // name, ran out of memory, or failed otherwise (RXSHV_BADN, RXSHV_MEMFL,
    // RXSHV_BADF, alone or with other flags). A newly created variable
    // counts as set.
    [[nodiscard]] bool set(std::int32_t tail, std::string_view value) noexcept;

    // Sets tail 0 to the count in decimal.
    [[nodiscard]] bool setCount(std::int32_t count) noexcept;

    // What reading a tail found: its value, no such variable, a value
    // longer than the room given, or a request the interpreter refused.
    enum class Fetched { value, missing, tooLong, failed };
    // Reads the tail's value into `into`, its length into `length`. A tail
    // the procedure never set is missing, unless the stem has a default
    // value (`ids. = ''`), which is then its value, as in REXX itself.
    [[nodiscard]] Fetched fetch(std::int32_t tail, std::span<char> into,
                                std::size_t& length) noexcept;
    // Sets the variable of field `field` of tail `tail`, e.g. "MSG.12.3",
    // as set() does, and then fetches tail `tail` (see stem.cc: Regina's
    // table of the stem needs it).
    [[nodiscard]] bool setField(std::int32_t tail, std::int32_t field,
                                std::string_view value) noexcept;

private:
    // Lists are written tail after tail: the next name is the last one's
    // digits counted up in place, cheaper than writing the number anew for
    // each of half a million lines.
    void countUp() noexcept;

    std::array<char, bufferSize> buffer_{};
    std::size_t tailAt_ = 0;
    std::size_t tailEnd_ = 0;
    std::int64_t lastTail_ = -2;  // no name written yet
};

}  // namespace zu
