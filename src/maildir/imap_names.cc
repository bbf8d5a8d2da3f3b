/*
 * Checks folder names against IMAP's modified UTF-7 and encodes UTF-8 into it. modifiedUtf7Fault
 * walks a name and passes what stands between '&' and '-' to unitsOf, which unpacks it into UTF-16
 * units for unitsFault to judge. toModifiedUtf7 goes the other way: decodeUtf8 yields code points,
 * printable ASCII is copied, and the rest gathers in a run that appendRun writes. A fault is
 * worded as the end of a sentence whose subject the caller supplies; empty means none.
 */
#include "maildir/imap_names.h"

#include <cstdint>
#include <vector>

namespace zu::maildir {

namespace {

// A character's position is its 6-bit value, for decoding and encoding alike. The last one is ','
// where ordinary base64 has '/', which could not stand in a directory name.
constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool isPrintableAscii(std::uint32_t c) noexcept { return c >= 0x20 && c <= 0x7e; }

int sextetOf(char c) noexcept {
    const std::size_t at = base64Alphabet.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The UTF-16 units that the base64 text of one run stands for; a fault when
// it holds other characters or an odd number of bytes.
std::string unitsOf(std::string_view run, std::vector<std::uint16_t>& units) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char c : run) {
        const int sextet = sextetOf(c);
        if (sextet < 0) {
            return "holds a character that is not modified base64 after '&'";
        }
        // Bits already used are not cleared but shift out at the top; `pending` counts the low
        // bits still to be read. "APw" is 0, 15, 48: after 12 bits the byte 0x00 comes out, after
        // 18 the byte 0xFC, and 2 bits of padding remain. Together they are the unit 0x00FC, 'ü'.
        bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<std::uint8_t>((bits >> pending) & 0xFF));
        }
    }
    // Each unit takes two bytes, high byte first; an even count also keeps bytes[i + 1] below
    // within the vector.
    if (bytes.size() % 2 != 0) {
        return "encodes an odd number of bytes after '&'";
    }
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        units.push_back(static_cast<std::uint16_t>((bytes[i] << 8) | bytes[i + 1]));
    }
    return {};
}

// What an IMAP server refuses in one run's characters.
std::string unitsFault(const std::vector<std::uint16_t>& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::uint16_t unit = units[i];
        if (unit == 0) {
            return "encodes a NUL";
        }
        // "&AEE-" would be a second spelling of "A".
        if (isPrintableAscii(unit)) {
            return "encodes a printable ASCII character, which must stand for itself";
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return "encodes half of a UTF-16 surrogate pair";
            }
            // Steps over the low half just checked, so a low half that the loop itself meets has
            // no high half before it.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return "encodes half of a UTF-16 surrogate pair";
        }
    }
    return {};
}

}  // namespace

std::string modifiedUtf7Fault(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (!isPrintableAscii(byte)) {
            return "holds a byte that is not printable ASCII";
        }
        if (name[i] != '&') {
            ++i;
            continue;
        }
        if (i + 1 < name.size() && name[i + 1] == '-') {
            i += 2;  // "&-" is '&'
            continue;
        }
        // '-' is not in the base64 alphabet, so the first one closes the sequence. The run is not
        // empty, as "&-" was handled above.
        const std::size_t end = name.find('-', i + 1);
        if (end == std::string_view::npos) {
            return "has an '&' sequence that is not closed by '-'";
        }
        std::vector<std::uint16_t> units;
        if (std::string fault = unitsOf(name.substr(i + 1, end - i - 1), units); !fault.empty()) {
            return fault;
        }
        if (std::string fault = unitsFault(units); !fault.empty()) {
            return fault;
        }
        i = end + 1;
        // "&APw-&APw-" is refused, while "&APw-&-" passes because its "&-" is a plain '&'.
        if (i + 1 < name.size() && name[i] == '&' && name[i + 1] != '-') {
            return "has two '&' sequences in a row, which must be one";
        }
    }
    return {};
}

namespace {

// The code points of valid UTF-8; false when it is not.
bool decodeUtf8(std::string_view text, std::vector<std::uint32_t>& points) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            point = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            point = lead & 0x07;
        } else {
            return false;
        }
        // Keeps the reads below inside the text: a lone 0xC3 needs 1 more byte, has 1 left
        // counting itself, and fails as 1 >= 1.
        if (static_cast<std::size_t>(extra) >= text.size() - i) {
            return false;  // cut short
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            // Each further byte adds 6 bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
            point = (point << 6) | (next & 0x3F);
        }
        // Indexed by the number of further bytes. A value below its entry was written longer than
        // needed: C0 AF would give 0x2F, a '/', and is refused as below 0x80. Surrogates and
        // values above 0x10FFFF are not characters in UTF-8 either.
        constexpr std::uint32_t smallest[] = {0, 0x80, 0x800, 0x10000};
        if (point < smallest[extra] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        points.push_back(point);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Writes one run, high byte of each unit first: 0x00FC becomes "&APw-". The run must not be empty,
// since "&-" would read as '&'; both calls check that.
void appendRun(const std::vector<std::uint16_t>& units, std::string& out) {
    out += '&';
    std::uint32_t bits = 0;
    int pending = 0;
    for (const std::uint16_t unit : units) {
        for (const std::uint8_t byte : {static_cast<std::uint8_t>(unit >> 8),
                                        static_cast<std::uint8_t>(unit & 0xFF)}) {
            bits = (bits << 8) | byte;
            pending += 8;
            while (pending >= 6) {
                pending -= 6;
                out += base64Alphabet[(bits >> pending) & 0x3F];
            }
        }
    }
    // Fills the last character with zero bits on the right. For 0x00FC, 4 bits are left, 1100,
    // which become 110000, 48, 'w'. No '=' is added.
    if (pending > 0) {
        out += base64Alphabet[(bits << (6 - pending)) & 0x3F];
    }
    out += '-';
}

}  // namespace

std::optional<std::string> toModifiedUtf7(std::string_view utf8) {
    std::vector<std::uint32_t> points;
    if (!decodeUtf8(utf8, points)) {
        return std::nullopt;
    }
    std::string out;
    // Neighbouring characters that need encoding share one run, because two sequences in a row are
    // a fault to modifiedUtf7Fault.
    std::vector<std::uint16_t> run;
    for (const std::uint32_t point : points) {
        if (isPrintableAscii(point)) {
            // The run goes out before the ASCII character that ends it, or the order would change.
            if (!run.empty()) {
                appendRun(run, out);
                run.clear();
            }
            if (point == '&') {
                out += "&-";
            } else {
                out += static_cast<char>(point);
            }
            continue;
        }
        // Above 0xFFFF a character takes two units. U+1F600 leaves 0xF600, whose upper bits 0x3D
        // and lower ten bits 0x200 give 0xD83D and 0xDE00.
        if (point >= 0x10000) {
            const std::uint32_t value = point - 0x10000;
            run.push_back(static_cast<std::uint16_t>(0xD800 + (value >> 10)));
            run.push_back(static_cast<std::uint16_t>(0xDC00 + (value & 0x3FF)));
        } else {
            run.push_back(static_cast<std::uint16_t>(point));
        }
    }
    // A name that ends in such characters has no ASCII after them to write the run out.
    if (!run.empty()) {
        appendRun(run, out);
    }
    return out;
}

}  // namespace zu::maildir
