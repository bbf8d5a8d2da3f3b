/*
 * Takes Maildir file names apart, rebuilds them with other flags and puts messages in delivery
 * order. The views it returns point into the caller's text, those in a DeliveryKey too, so that
 * text must outlive them. Flag letters go through a table with one entry per byte value: bytesIn
 * fills it and inByteOrder reads it out, which sorts the letters and drops repeats. deliveryKey
 * parses a unique name, and compareDeliveryOrder then needs only the keys.
 */
#include "maildir/filename.h"

#include <array>

namespace zu::maildir {

namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view leadingDigits(std::string_view text) noexcept {
    std::size_t end = 0;
    while (end < text.size() && isDigit(text[end])) {
        ++end;
    }
    return text.substr(0, end);
}

// Zero comes out empty: "007" gives "7" and "000" gives "". Equal numbers thus end up as equal
// text.
std::string_view withoutLeadingZeros(std::string_view digits) noexcept {
    std::size_t first = 0;
    while (first < digits.size() && digits[first] == '0') {
        ++first;
    }
    return digits.substr(first);
}

// The part up to the next '.' or ':'.
std::string_view firstPart(std::string_view text) noexcept {
    std::size_t end = 0;
    while (end < text.size() && text[end] != '.' && text[end] != ':') {
        ++end;
    }
    return text.substr(0, end);
}

using ByteSet = std::array<bool, 256>;

ByteSet bytesIn(std::string_view text) noexcept {
    ByteSet present{};
    for (const char byte : text) {
        // The cast keeps the index in range where char is signed: byte 0xE9 goes to entry 233, not
        // -23.
        present[static_cast<unsigned char>(byte)] = true;
    }
    return present;
}

std::string inByteOrder(const ByteSet& present) {
    std::string bytes;
    for (std::size_t byte = 0; byte < present.size(); ++byte) {
        if (present[byte]) {
            bytes += static_cast<char>(byte);
        }
    }
    return bytes;
}

}  // namespace

// Without a ':' find gives npos, and substr then returns the whole name.
std::string_view uniqueName(std::string_view fileName) noexcept {
    return fileName.substr(0, fileName.find(':'));
}

std::string_view infoPart(std::string_view fileName) noexcept {
    const std::size_t colon = fileName.find(':');
    return colon == std::string_view::npos ? std::string_view() : fileName.substr(colon);
}

std::string_view flagsOf(std::string_view fileName) noexcept {
    constexpr std::string_view flagsInfo = ":2,";
    const std::string_view info = infoPart(fileName);
    return info.starts_with(flagsInfo) ? info.substr(flagsInfo.size()) : std::string_view();
}

bool isFlagLetter(char letter) noexcept {
    constexpr std::string_view maildirFlags = "DFPRST";
    const bool keyword = letter >= 'a' && letter <= 'z';
    return keyword || maildirFlags.find(letter) != std::string_view::npos;
}

// One bad letter refuses the whole text. "SFS" gives "FS", and no letters give an empty string,
// not nothing.
std::optional<std::string> normalizedFlags(std::string_view letters) {
    for (const char letter : letters) {
        if (!isFlagLetter(letter)) {
            return std::nullopt;
        }
    }
    return inByteOrder(bytesIn(letters));
}

std::string changedFlags(std::string_view flags, std::string_view added,
                         std::string_view removed) {
    ByteSet letters = bytesIn(flags);
    for (const char letter : added) {
        letters[static_cast<unsigned char>(letter)] = true;
    }
    // Has to run after the loop over `added`, so that removal wins for a letter in both. Flags
    // "FS" with "T" added and "S" removed give "FT".
    for (const char letter : removed) {
        letters[static_cast<unsigned char>(letter)] = false;
    }
    return inByteOrder(letters);
}

bool sameLetters(std::string_view a, std::string_view b) noexcept {
    return bytesIn(a) == bytesIn(b);
}

std::string fileNameWithFlags(std::string_view unique, std::string_view flags) {
    std::string name(unique);
    name += ":2,";
    name += flags;
    return name;
}

// "1700000000.M0042P7.host" gives seconds "1700000000" and micros "42".
DeliveryKey deliveryKey(std::string_view unique) noexcept {
    DeliveryKey key;
    key.unique = unique;
    const std::string_view seconds = leadingDigits(unique);
    key.seconds = withoutLeadingZeros(seconds);

    // Microseconds count only in the part that directly follows "<digits>.",
    // up to the next '.' (or ':', which cannot occur in a unique name).
    std::string_view rest = unique.substr(seconds.size());
    if (rest.empty() || rest.front() != '.') {
        return key;
    }
    rest = firstPart(rest.substr(1));
    const std::size_t m = rest.find('M');
    if (m == std::string_view::npos) {
        return key;
    }
    // Set even when no digit follows the 'M'; micros is then empty and compares as 0.
    key.hasMicros = true;
    key.micros = withoutLeadingZeros(leadingDigits(rest.substr(m + 1)));
    return key;
}

// With leading zeros gone, the longer string is the larger number, and equal lengths compare as
// text: "99" is below "100" because 2 digits are fewer than 3. Nothing is converted, so no length
// can overflow.
int compareDecimal(std::string_view a, std::string_view b) noexcept {
    a = withoutLeadingZeros(a);
    b = withoutLeadingZeros(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

int compareDeliveryOrder(const DeliveryKey& a, const DeliveryKey& b) noexcept {
    if (const int bySeconds = compareDecimal(a.seconds, b.seconds); bySeconds != 0) {
        return bySeconds;
    }
    if (a.hasMicros && b.hasMicros) {
        if (const int byMicros = compareDecimal(a.micros, b.micros); byMicros != 0) {
            return byMicros;
        }
    }
    // std::string_view compares through char_traits<char>, which orders as
    // unsigned char.
    return a.unique.compare(b.unique);
}

}  // namespace zu::maildir
