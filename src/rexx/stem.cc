#include "rexx/stem.h"

#include "rexx/rexx.h"

#include <charconv>
#include <cstring>

namespace zu {

StemName::Prepared StemName::prepare(std::string_view value) noexcept {
    const std::size_t period = value.find('.');
    if (period == std::string_view::npos) {
        return Prepared::noPeriod;
    }
    if (period > lastPeriodIndex) {
        return Prepared::tooLong;
    }
    std::memcpy(buffer_.data(), value.data(), period + 1);
    tailAt_ = period + 1;
    tailEnd_ = tailAt_;
    buffer_[tailAt_] = '\0';
    lastTail_ = -2;
    return Prepared::ready;
}

void StemName::countUp() noexcept {
    std::size_t at = tailEnd_;
    while (at > tailAt_ && buffer_[at - 1] == '9') {
        buffer_[--at] = '0';
    }
    if (at > tailAt_) {
        ++buffer_[at - 1];
        return;
    }
    // All nines: one digit more, "1" followed by the zeros.
    buffer_[tailAt_] = '1';
    buffer_[tailEnd_] = '0';
    buffer_[++tailEnd_] = '\0';
}

std::string_view StemName::nameFor(std::int32_t tail) noexcept {
    if (tail >= 1 && tail == lastTail_ + 1) {
        countUp();
    } else {
        // Tails count from 0; as an unsigned number every tail fits in the
        // ten digits of room that prepare() keeps behind the period.
        char* const start = buffer_.data() + tailAt_;
        const auto [end, error] = std::to_chars(start, buffer_.data() + buffer_.size() - 1,
                                                static_cast<std::uint32_t>(tail));
        static_cast<void>(error);
        *end = '\0';
        tailEnd_ = static_cast<std::size_t>(end - buffer_.data());
    }
    lastTail_ = tail;
    return {buffer_.data(), tailEnd_};
}

namespace {

// One request of the given kind for the variable `name`; false when the
// interpreter did not do it.
bool poolRequest(std::string_view name, std::string_view value, UCHAR code) noexcept {
    SHVBLOCK request{};
    request.shvnext = nullptr;
    request.shvname.strptr = const_cast<char*>(name.data());
    request.shvname.strlength = name.size();
    // Regina drops the variable for a value without a pointer; an empty
    // value is a value.
    request.shvvalue.strptr = const_cast<char*>(value.data() != nullptr ? value.data() : "");
    request.shvvalue.strlength = value.size();
    request.shvnamelen = name.size();
    request.shvvaluelen = value.size();
    request.shvcode = code;
    request.shvret = 0;
    // The result is a set of flags; any of these means the value is not
    // there, whatever else is set with it.
    constexpr ULONG notStored = RXSHV_BADN | RXSHV_MEMFL | RXSHV_BADF;
    return (RexxVariablePool(&request) & notStored) == 0;
}

// One fetch of the variable `name` into `into`: the interpreter's answer,
// and in `given` the length of the value it gave.
ULONG poolFetch(std::string_view name, std::span<char> into, std::size_t& given) noexcept {
    SHVBLOCK request{};
    request.shvnext = nullptr;
    request.shvname.strptr = const_cast<char*>(name.data());
    request.shvname.strlength = name.size();
    request.shvnamelen = name.size();
    // The room given: the interpreter copies at most this much and says
    // when the value was longer.
    request.shvvalue.strptr = into.data();
    request.shvvalue.strlength = into.size();
    request.shvvaluelen = into.size();
    request.shvcode = RXSHV_SYFET;
    request.shvret = 0;
    const ULONG answer = RexxVariablePool(&request);
    given = request.shvvalue.strlength;
    return answer;
}

}  // namespace

bool StemName::set(std::int32_t tail, std::string_view value) noexcept {
    return poolRequest(nameFor(tail), value, RXSHV_SYSET);
}

bool StemName::setField(std::int32_t tail, std::int32_t field, std::string_view value) noexcept {
    const std::string_view row = nameFor(tail);
    char* const end = buffer_.data() + buffer_.size() - 1;
    char* const period = buffer_.data() + row.size();
    *period = '.';
    const auto [fieldEnd, error] =
        std::to_chars(period + 1, end, static_cast<std::uint32_t>(field));
    static_cast<void>(error);
    *fieldEnd = '\0';
    const bool stored = poolRequest(
        {buffer_.data(), static_cast<std::size_t>(fieldEnd - buffer_.data())}, value, RXSHV_SYSET);
    buffer_[row.size()] = '\0';
    if (stored) {
        // Regina 3.6 keeps a stem's tails in a hash table that it reorganises
        // when its lookups meet too many collisions for the lookups made; a
        // fetch counts as a lookup there, a set through this interface does
        // not. Tails such as 12 and 1.2, or 12.1 and 12.2, hash alike or ten
        // apart and share buckets, so a table of fields set without fetches
        // was reorganised after nearly every set: 10,000 rows of one field
        // took five seconds, of two fields three, instead of a tenth of a
        // second. A fetch after each field (of the row's own tail, its value
        // of no use) keeps the count of lookups ahead; fewer fetches were
        // slower for one field a row and no faster for more.
        std::array<char, 8> ignored{};
        std::size_t given = 0;
        static_cast<void>(poolFetch(row, ignored, given));
    }
    return stored;
}

bool StemName::setCount(std::int32_t count) noexcept {
    std::array<char, 16> digits{};
    const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
    return set(0, {digits.data(), static_cast<std::size_t>(end - digits.data())});
}

StemName::Fetched StemName::fetch(std::int32_t tail, std::span<char> into,
                                  std::size_t& length) noexcept {
    length = 0;
    std::size_t given = 0;
    const ULONG answer = poolFetch(nameFor(tail), into, given);
    if ((answer & (RXSHV_BADN | RXSHV_MEMFL | RXSHV_BADF)) != 0) {
        return Fetched::failed;
    }
    if ((answer & RXSHV_NEWV) != 0) {
        return Fetched::missing;
    }
    if ((answer & RXSHV_TRUNC) != 0 || given > into.size()) {
        return Fetched::tooLong;
    }
    length = given;
    return Fetched::value;
}

}  // namespace zu
