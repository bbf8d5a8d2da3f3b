// StemName against its rule: prepare() keeps the stem up to and including
// its first period (none: noPeriod; first period past index 116: tooLong),
// and every variable set is that prefix followed by the decimal tail, passed
// to the pool as one request whose lengths agree with its bytes.
//
// Input: byte 0 chooses how the fake pool answers; bytes 1-8 are two tails,
// bytes 9-12 a count, and the rest is the stem argument up to its first NUL,
// then the value to set: every byte after that NUL, NULs included, since a
// value reaches the pool whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "input_reader.h"
#include "fake_interpreter.h"
#include "rexx/stem.h"

namespace {

using zu::StemName;
using zu::fuzz::InputReader;
using zu::fuzz::interpreter;

constexpr std::size_t lastPeriodIndex = 116;

// Tails are message numbers and counts, never negative.
std::int32_t asTail(std::uint32_t word) { return static_cast<std::int32_t>(word & 0x7FFFFFFFU); }

std::int32_t asCount(std::uint32_t word) {
    return word < 0x80000000U ? static_cast<std::int32_t>(word)
                              : -static_cast<std::int32_t>(~word) - 1;
}

void checkSet(bool result, const std::string& name, const std::string& value) {
    const auto& fake = interpreter();
    ZU_FUZZ_CHECK(fake.requests.size() == 1);
    ZU_FUZZ_CHECK(fake.requests.front().name == name);
    ZU_FUZZ_CHECK(fake.requests.front().value == value);
    ZU_FUZZ_CHECK(result == !fake.refused);
}

struct Case {
    std::int32_t tails[2];
    std::int32_t count;
    std::string value;
    std::size_t refuseAt;
    ULONG accepted;
};

void checkStem(StemName& name, std::string_view stem, const Case& input) {
    const StemName::Prepared prepared = name.prepare(stem);
    const std::size_t period = stem.find('.');
    if (period == std::string_view::npos) {
        ZU_FUZZ_CHECK(prepared == StemName::Prepared::noPeriod);
        return;
    }
    if (period > lastPeriodIndex) {
        ZU_FUZZ_CHECK(prepared == StemName::Prepared::tooLong);
        return;
    }
    ZU_FUZZ_CHECK(prepared == StemName::Prepared::ready);
    const std::string prefix(stem.substr(0, period + 1));

    for (const std::int32_t tail : {input.tails[0], input.tails[1], 0, 1, INT32_MAX}) {
        ZU_FUZZ_CHECK(name.nameFor(tail) == prefix + std::to_string(tail));
    }
    // Each set is one request; the fake refuses the chosen one, counting
    // afresh for every set.
    for (const std::int32_t tail : input.tails) {
        interpreter().reset(input.refuseAt, input.accepted);
        const bool set = name.set(tail, input.value);
        checkSet(set, prefix + std::to_string(tail), input.value);
    }
    interpreter().reset(input.refuseAt, input.accepted);
    const bool counted = name.setCount(input.count);
    checkSet(counted, prefix + "0", std::to_string(input.count));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InputReader reader(data, size);
    const std::uint8_t pool = reader.byte();
    Case input{};
    input.refuseAt = pool % 2;  // the only request of a set, or none
    constexpr ULONG acceptedCodes[] = {RXSHV_OK, RXSHV_NEWV, RXSHV_MEMFL};
    input.accepted = acceptedCodes[(pool >> 1) % 3];
    input.tails[0] = asTail(reader.word());
    input.tails[1] = asTail(reader.word());
    input.count = asCount(reader.word());
    const std::string stem = reader.text();
    input.value = reader.bytes(size);

    StemName name;
    checkStem(name, stem, input);
    // What follows the first period is never used, whatever it holds; read
    // as a stem of its own it checks that preparing the same object again
    // starts afresh.
    if (const std::size_t period = stem.find('.'); period != std::string::npos) {
        checkStem(name, std::string_view(stem).substr(period + 1), input);
    }
    interpreter().reset(0, RXSHV_OK);
    return 0;
}
