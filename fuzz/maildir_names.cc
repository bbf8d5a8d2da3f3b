// Maildir file names and mailbox names.
//
// The input is split at NUL bytes, which no file name, mailbox name or path
// can hold, into up to six texts (missing ones are empty).
//  - Each is a file name: its unique name ends before the first ':', and the
//    delivery keys and order of the unique names must match a plain reading
//    of the rule (timestamp as a number of any length, microseconds when
//    both have them, then bytes). The order is antisymmetric, and transitive
//    wherever the rule makes it so: among names that all have microseconds
//    or all lack them. Across the two kinds it can run in a circle.
//  - The texts that can be message file names form a listing (names with
//    an info part in cur/, the others in new/). deliveryOrder must number
//    it the same whatever order the directory gave the names in, keep every
//    message once, keep messages of one unique name together with new/
//    first, and follow the delivery order where that is an order.
//  - The first text is a mailbox name under the second as access value and
//    under a fixed one: a refused name gives no directory, and an accepted
//    one never reaches outside the access directory.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "maildir/filename.h"
#include "maildir/folder.h"
#include "maildir/order.h"
#include "maildir/scan.h"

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

void checkOrder(const std::vector<std::string_view>& uniques) {
    const std::size_t n = uniques.size();
    std::vector<maildir::DeliveryKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = maildir::deliveryKey(uniques[i]);
        checkKey(uniques[i], keys[i]);
    }
    std::vector<std::vector<int>> order(n, std::vector<int>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            order[i][j] = sign(maildir::compareDeliveryOrder(keys[i], keys[j]));
            ZU_FUZZ_CHECK(order[i][j] == referenceOrder(uniques[i], uniques[j]));
            // Only the same unique name sorts equal: the bytes decide last.
            ZU_FUZZ_CHECK((order[i][j] == 0) == (uniques[i] == uniques[j]));
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            ZU_FUZZ_CHECK(order[i][j] == -order[j][i]);
            for (std::size_t k = 0; k < n; ++k) {
                const bool oneKind = keys[i].hasMicros == keys[j].hasMicros &&
                                     keys[j].hasMicros == keys[k].hasMicros;
                if (oneKind && order[i][j] < 0 && order[j][k] < 0) {
                    ZU_FUZZ_CHECK(order[i][k] < 0);
                }
            }
        }
    }
}

bool canBeMessageName(std::string_view name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos;
}

maildir::MaildirEntries listingOf(const std::vector<std::string_view>& names) {
    maildir::MaildirEntries entries;
    std::vector<maildir::StoredMessage>& messages = entries.messages;
    for (const std::string_view name : names) {
        if (!canBeMessageName(name)) {
            continue;
        }
        const auto subdir = name.find(':') == std::string_view::npos ? maildir::Subdir::fresh
                                                                     : maildir::Subdir::seen;
        const bool seenAlready = std::any_of(messages.begin(), messages.end(), [&](const auto& m) {
            return m.fileName() == name && m.subdir() == subdir;  // a directory holds a name once
        });
        if (!seenAlready) {
            entries.add(name, subdir);
        }
    }
    return entries;
}

bool sameListing(const std::vector<maildir::StoredMessage>& a,
                 const std::vector<maildir::StoredMessage>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.fileName() == y.fileName() && x.subdir() == y.subdir();
    });
}

// The messages in the numbering order.
std::vector<maildir::StoredMessage> ordered(const std::vector<maildir::StoredMessage>& messages) {
    std::vector<maildir::StoredMessage> numbered;
    numbered.reserve(messages.size());
    for (const std::uint32_t slot : maildir::deliveryOrder(messages)) {
        numbered.push_back(messages[slot]);
    }
    return numbered;
}

void checkListingOrder(const std::vector<std::string_view>& names) {
    const maildir::MaildirEntries entries = listingOf(names);
    const std::vector<maildir::StoredMessage>& listed = entries.messages;
    const std::vector<maildir::StoredMessage> numbered = ordered(listed);

    // The same numbering from other directory orders.
    std::vector<maildir::StoredMessage> shuffled = listed;
    std::reverse(shuffled.begin(), shuffled.end());
    ZU_FUZZ_CHECK(sameListing(ordered(shuffled), numbered));
    for (std::size_t turn = 1; turn < listed.size(); ++turn) {
        shuffled = listed;
        std::rotate(shuffled.begin(), shuffled.begin() + static_cast<std::ptrdiff_t>(turn),
                    shuffled.end());
        ZU_FUZZ_CHECK(sameListing(ordered(shuffled), numbered));
    }

    // Every message once.
    ZU_FUZZ_CHECK(numbered.size() == listed.size());
    for (const auto& message : listed) {
        ZU_FUZZ_CHECK(std::count_if(numbered.begin(), numbered.end(), [&](const auto& m) {
                          return m.fileName() == message.fileName() && m.subdir() == message.subdir();
                      }) == 1);
    }

    // One unique name's messages side by side, new/ first; and in delivery
    // order wherever the rule is an order.
    bool oneKind = true;
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        oneKind = oneKind && maildir::deliveryKey(numbered[i].unique()).hasMicros ==
                                 maildir::deliveryKey(numbered[0].unique()).hasMicros;
    }
    for (std::size_t i = 0; i < numbered.size(); ++i) {
        for (std::size_t j = i + 1; j < numbered.size(); ++j) {
            const std::string_view a = numbered[i].unique();
            const std::string_view b = numbered[j].unique();
            if (a == b) {
                ZU_FUZZ_CHECK(j == i + 1 || numbered[j - 1].unique() == a);
                ZU_FUZZ_CHECK(numbered[i].subdir() != maildir::Subdir::seen ||
                              numbered[j].subdir() == maildir::Subdir::seen);
            } else if (oneKind) {
                ZU_FUZZ_CHECK(referenceOrder(a, b) < 0);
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
    constexpr std::size_t mostTexts = 6;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> texts;
    while (texts.size() < mostTexts && (texts.empty() || !input.empty())) {
        const std::size_t nul = input.find('\0');
        texts.push_back(input.substr(0, nul));
        input = nul == std::string_view::npos ? std::string_view{} : input.substr(nul + 1);
    }
    texts.resize(std::max<std::size_t>(texts.size(), 2));

    std::vector<std::string_view> uniques;
    for (const std::string_view text : texts) {
        uniques.push_back(maildir::uniqueName(text));
        ZU_FUZZ_CHECK(uniques.back() == referenceUnique(text));
        ZU_FUZZ_CHECK(uniques.back().data() == text.data());
    }
    checkOrder(uniques);
    checkListingOrder(texts);
    checkDecimal(digitsAt(texts[0], 0), digitsAt(texts[1], 0));

    ZU_FUZZ_CHECK(maildir::isAcceptableMailboxName(texts[0]) == referenceAcceptable(texts[0]));
    checkMailboxDirectory(texts[0], texts[1]);
    checkMailboxDirectory(texts[0], "/srv/mail/ann/Maildir");
    checkMailboxDirectory(texts[0], "");
    return 0;
}
