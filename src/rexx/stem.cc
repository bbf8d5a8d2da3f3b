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

bool StemName::set(std::int32_t tail, std::string_view value) noexcept {
    const std::string_view name = nameFor(tail);

    SHVBLOCK request{};
    request.shvnext = nullptr;
    request.shvname.strptr = const_cast<char*>(name.data());
    request.shvname.strlength = name.size();
    request.shvvalue.strptr = const_cast<char*>(value.data());
    request.shvvalue.strlength = value.size();
    request.shvnamelen = name.size();
    request.shvvaluelen = value.size();
    request.shvcode = RXSHV_SYSET;
    request.shvret = 0;
    // The result is a set of flags; any of these means the value is not
    // there, whatever else is set with it.
    constexpr ULONG notStored = RXSHV_BADN | RXSHV_MEMFL | RXSHV_BADF;
    return (RexxVariablePool(&request) & notStored) == 0;
}

bool StemName::setCount(std::int32_t count) noexcept {
    std::array<char, 16> digits{};
    const char* const end = std::to_chars(digits.data(), digits.data() + digits.size(), count).ptr;
    return set(0, {digits.data(), static_cast<std::size_t>(end - digits.data())});
}

StemName::Fetched StemName::fetch(std::int32_t tail, std::span<char> into,
                                  std::size_t& length) noexcept {
    const std::string_view name = nameFor(tail);
    length = 0;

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
    if ((answer & (RXSHV_BADN | RXSHV_MEMFL | RXSHV_BADF)) != 0) {
        return Fetched::failed;
    }
    if ((answer & RXSHV_NEWV) != 0) {
        return Fetched::missing;
    }
    if ((answer & RXSHV_TRUNC) != 0 || request.shvvalue.strlength > into.size()) {
        return Fetched::tooLong;
    }
    length = request.shvvalue.strlength;
    return Fetched::value;
}

}  // namespace zu
