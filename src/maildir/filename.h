// Maildir file names: the unique name and the delivery order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zu::maildir {

// The unique name is the file name up to the first ':', the separator of
// the info part ("2,S" flags) that other programs rewrite.
[[nodiscard]] std::string_view uniqueName(std::string_view fileName) noexcept;

// The info part of a file name: from its first ':' on (":2,FS"), or empty.
[[nodiscard]] std::string_view infoPart(std::string_view fileName) noexcept;

// The flags of a file name: the letters after ":2,", or empty when it has
// none or an info part of another kind.
[[nodiscard]] std::string_view flagsOf(std::string_view fileName) noexcept;

// Whether `letter` is a Maildir flag (D F P R S T) or a keyword (a to z).
[[nodiscard]] bool isFlagLetter(char letter) noexcept;

// The letters as they stand after ":2," in a file name: the Maildir flags
// (D F P R S T) and keywords (a to z), each once, in byte order; nothing
// when a letter is neither.
[[nodiscard]] std::optional<std::string> normalizedFlags(std::string_view letters);

// The flags part `flags` of a name with the letters `added` and without
// `removed` (a letter in both goes), each once, in byte order. Every byte
// already there stays unless removed, also one that is no flag of this
// package's: it is another program's to keep.
[[nodiscard]] std::string changedFlags(std::string_view flags, std::string_view added,
                                       std::string_view removed);

// Whether two flags parts hold the same bytes, whatever their order and
// repeats: a name whose letters a change leaves so need not be renamed.
[[nodiscard]] bool sameLetters(std::string_view a, std::string_view b) noexcept;

// The file name of a message with this unique name and these flags.
[[nodiscard]] std::string fileNameWithFlags(std::string_view unique, std::string_view flags);

// The parts of a unique name that decide its place in delivery order.
struct DeliveryKey {
    std::string_view seconds;  // leading digits without leading zeros; empty reads as 0
    std::string_view micros;   // digits after 'M', without leading zeros
    bool hasMicros = false;
    std::string_view unique;
};

[[nodiscard]] DeliveryKey deliveryKey(std::string_view unique) noexcept;

// Compares two digit strings as numbers of any length; <0, 0 or >0.
[[nodiscard]] int compareDecimal(std::string_view a, std::string_view b) noexcept;

// Delivery order, as Dovecot sorts new files: by the leading timestamp; for
// equal timestamps by the microseconds when both names carry them; then by
// the unique name as unsigned bytes. <0, 0 or >0.
[[nodiscard]] int compareDeliveryOrder(const DeliveryKey& a, const DeliveryKey& b) noexcept;

}  // namespace zu::maildir
