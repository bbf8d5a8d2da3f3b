// Maildir file names and mailbox names.
//
// The input is split at NUL bytes, which no file name, mailbox name or path
// can hold, into three texts a, b and c (missing ones are empty).
//  - Each is a file name: its unique name ends before the first ':', and the
//    delivery keys and order of the three unique names must match a plain
//    reading of the rule (timestamp as a number of any length, microseconds
//    when both have them, then bytes) and be a strict weak order:
//    antisymmetric and transitive, as std::sort requires of it.
//  - a is a mailbox name under the access value b and under a fixed one: a
//    refused name gives no directory, and an accepted one never reaches
//    outside the access directory.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "maildir/filename.h"
#include "maildir/folder.h"

namespace {

namespace maildir = zu::maildir;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view referenceUnique(std::string_view fileName) {
    std::size_t end = 0;
    while (end < fileName.size() && fileName[end] != ':') {
        ++end;
    }
    return fileName.substr(0, end);
}

std::string_view digitsAt(std::string_view text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size() && isDigit(text[end])) {
        ++end;
    }
    return text.substr(from, end - from);
}

std::string_view stripZeros(std::string_view digits) {
    while (!digits.empty() && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    return digits;
}

int sign(int value) { return (value > 0) - (value < 0); }

// Numbers of any length: without leading zeros, the longer is larger, and
// equally long ones compare digit by digit.
int referenceDecimal(std::string_view a, std::string_view b) {
    a = stripZeros(a);
    b = stripZeros(b);
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

int referenceBytes(std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

struct ReferenceKey {
    std::string_view seconds;  // as written, leading zeros included
    std::optional<std::string_view> micros;
};

// Microseconds only when a '.' directly follows the leading digits: the
// digits after the first 'M' in the part up to the next '.' or ':'.
ReferenceKey referenceKey(std::string_view unique) {
    ReferenceKey key;
    key.seconds = digitsAt(unique, 0);
    std::size_t at = key.seconds.size();
    if (at >= unique.size() || unique[at] != '.') {
        return key;
    }
    for (++at; at < unique.size() && unique[at] != '.' && unique[at] != ':'; ++at) {
        if (unique[at] == 'M') {
            key.micros = digitsAt(unique, at + 1);
            break;
        }
    }
    return key;
}

int referenceOrder(std::string_view a, std::string_view b) {
    const ReferenceKey ka = referenceKey(a);
    const ReferenceKey kb = referenceKey(b);
    if (const int bySeconds = referenceDecimal(ka.seconds, kb.seconds); bySeconds != 0) {
        return bySeconds;
    }
    if (ka.micros && kb.micros) {
        if (const int byMicros = referenceDecimal(*ka.micros, *kb.micros); byMicros != 0) {
            return byMicros;
        }
    }
    return referenceBytes(a, b);
}

void checkKey(std::string_view unique, const maildir::DeliveryKey& key) {
    const ReferenceKey want = referenceKey(unique);
    ZU_FUZZ_CHECK(key.unique == unique);
    ZU_FUZZ_CHECK(key.seconds == stripZeros(want.seconds));
    ZU_FUZZ_CHECK(key.hasMicros == want.micros.has_value());
    if (want.micros) {
        ZU_FUZZ_CHECK(key.micros == stripZeros(*want.micros));
    }
}

void checkOrder(const std::array<std::string_view, 3>& uniques) {
    std::array<maildir::DeliveryKey, 3> keys;
    for (std::size_t i = 0; i < 3; ++i) {
        keys[i] = maildir::deliveryKey(uniques[i]);
        checkKey(uniques[i], keys[i]);
    }
    std::array<std::array<int, 3>, 3> order{};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            order[i][j] = sign(maildir::compareDeliveryOrder(keys[i], keys[j]));
            ZU_FUZZ_CHECK(order[i][j] == referenceOrder(uniques[i], uniques[j]));
            // Only the same unique name sorts equal: the bytes decide last.
            ZU_FUZZ_CHECK((order[i][j] == 0) == (uniques[i] == uniques[j]));
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            ZU_FUZZ_CHECK(order[i][j] == -order[j][i]);
            for (std::size_t k = 0; k < 3; ++k) {
                if (order[i][j] < 0 && order[j][k] < 0) {
                    ZU_FUZZ_CHECK(order[i][k] < 0);
                }
            }
        }
    }
}

void checkDecimal(std::string_view a, std::string_view b) {
    const int got = sign(maildir::compareDecimal(a, b));
    ZU_FUZZ_CHECK(got == referenceDecimal(a, b));
    ZU_FUZZ_CHECK(got == -sign(maildir::compareDecimal(b, a)));
}

bool referenceAcceptable(std::string_view name) {
    if (name.empty()) {
        return true;
    }
    if (name.front() == '.' || name.back() == '.') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c < 32 || c == 127 || (c == '.' && i + 1 < name.size() && name[i + 1] == '.')) {
            return false;
        }
    }
    return true;
}

bool equalsIgnoringCase(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 32) : text[i];
        if (c != upper[i]) {
            return false;
        }
    }
    return true;
}

void checkMailboxDirectory(std::string_view name, std::string_view access) {
    const std::optional<std::string> directory = maildir::mailboxDirectory(name, access);
    if (access.empty() || !referenceAcceptable(name)) {
        ZU_FUZZ_CHECK(!directory);
        return;
    }
    ZU_FUZZ_CHECK(directory);
    if (name.empty() || equalsIgnoringCase(name, "INBOX")) {
        ZU_FUZZ_CHECK(*directory == access);
        return;
    }
    std::string_view folder = name;
    if (equalsIgnoringCase(folder.substr(0, 6), "INBOX.")) {
        folder.remove_prefix(6);
    }
    const std::string separator = access.back() == '/' ? "" : "/";
    ZU_FUZZ_CHECK(*directory == std::string(access) + separator + "." + std::string(folder));

    // Whatever the rule, the folder is one entry directly inside the access
    // directory: a dot name that is neither "." nor "..", with no '/' and no
    // ".." that the name could have brought in.
    std::string_view entry(*directory);
    ZU_FUZZ_CHECK(entry.substr(0, access.size()) == access);
    entry.remove_prefix(access.size() + separator.size());
    ZU_FUZZ_CHECK(entry.size() >= 2 && entry.front() == '.' && entry != "..");
    ZU_FUZZ_CHECK(entry.find('/') == std::string_view::npos);
    ZU_FUZZ_CHECK(entry.find("..") == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::array<std::string_view, 3> texts;
    for (std::string_view& text : texts) {
        const std::size_t nul = input.find('\0');
        text = input.substr(0, nul);
        input = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
    }

    std::array<std::string_view, 3> uniques;
    for (std::size_t i = 0; i < 3; ++i) {
        uniques[i] = maildir::uniqueName(texts[i]);
        ZU_FUZZ_CHECK(uniques[i] == referenceUnique(texts[i]));
        ZU_FUZZ_CHECK(uniques[i].data() == texts[i].data());
    }
    checkOrder(uniques);
    checkDecimal(digitsAt(texts[0], 0), digitsAt(texts[1], 0));

    ZU_FUZZ_CHECK(maildir::isAcceptableMailboxName(texts[0]) == referenceAcceptable(texts[0]));
    checkMailboxDirectory(texts[0], texts[1]);
    checkMailboxDirectory(texts[0], "/srv/mail/ann/Maildir");
    checkMailboxDirectory(texts[0], "");
    return 0;
}
