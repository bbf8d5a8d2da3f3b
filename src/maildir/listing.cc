#include "maildir/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "maildir/delivery.h"
#include "maildir/filename.h"

namespace zu::maildir {

namespace {

// Another program may keep changing flags while cur/ is read; after this many
// readings the listing is taken as it is.
constexpr int rereadAttempts = 3;

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

// fdopendir takes the descriptor over, and the caller's descriptor must stay
// open; a fresh descriptor also starts reading at the beginning.
DirStream openDirStream(int dirFd) {
    const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0) {
        return nullptr;
    }
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
        ::close(own);
    }
    return DirStream(dir);
}

enum class EntryKind { message, notMessage, vanished };

EntryKind classify(int dirFd, const DirectoryEntry& entry) {
    if (entry.name.empty() || entry.name.front() == '.') {
        return EntryKind::notMessage;
    }
    if (entry.type == DT_REG) {
        return EntryKind::message;
    }
    if (entry.type != DT_UNKNOWN) {
        return EntryKind::notMessage;
    }
    struct stat st {};
    if (::fstatat(dirFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::vanished;
    }
    return S_ISREG(st.st_mode) ? EntryKind::message : EntryKind::notMessage;
}

bool existsIn(int dirFd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

}  // namespace

std::string_view StoredMessage::unique() const noexcept { return uniqueName(fileName); }

std::optional<std::vector<DirectoryEntry>> readDirectory(int dirFd) {
    const DirStream dir = openDirStream(dirFd);
    if (!dir) {
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::nullopt;
            }
            return entries;
        }
        entries.push_back(DirectoryEntry{entry->d_name, entry->d_type});
    }
}

std::size_t appendMessages(int dirFd, Subdir subdir, std::vector<DirectoryEntry>&& entries,
                           std::vector<StoredMessage>& messages) {
    messages.reserve(messages.size() + entries.size());
    std::size_t vanished = 0;
    for (DirectoryEntry& entry : entries) {
        switch (classify(dirFd, entry)) {
        case EntryKind::message:
            messages.push_back(StoredMessage{std::move(entry.name), subdir});
            break;
        case EntryKind::notMessage:
            break;
        case EntryKind::vanished:
            ++vanished;
            break;
        }
    }
    return vanished;
}

namespace {

// What sorting moves around: the timestamp as a number where it fits in 64
// bits, which settles nearly every comparison, and the message it stands for
// (also the index of its key).
struct SortItem {
    static constexpr std::size_t longestExact = 19;
    std::uint64_t seconds;
    std::size_t message;
};

std::uint64_t secondsValue(std::string_view digits) noexcept {
    if (digits.size() > SortItem::longestExact) {
        return UINT64_MAX;  // ties with every other long one; the digits decide
    }
    std::uint64_t value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return value;
}

// The messages with their delivery keys; keys point into the strings, which
// therefore move only once the order is known.
struct Keyed {
    const std::vector<StoredMessage>& messages;
    std::vector<DeliveryKey> keys;

    [[nodiscard]] const DeliveryKey& key(const SortItem& item) const { return keys[item.message]; }
    [[nodiscard]] const StoredMessage& message(const SortItem& item) const {
        return messages[item.message];
    }

    // A total order: by timestamp, then by name. The delivery order refines
    // it only among names with equal timestamps.
    [[nodiscard]] bool byTimestampThenName(const SortItem& a, const SortItem& b) const {
        if (a.seconds != b.seconds) {
            return a.seconds < b.seconds;
        }
        const DeliveryKey& ka = key(a);
        const DeliveryKey& kb = key(b);
        if (const int bySeconds = compareDecimal(ka.seconds, kb.seconds); bySeconds != 0) {
            return bySeconds < 0;
        }
        if (const int byUnique = ka.unique.compare(kb.unique); byUnique != 0) {
            return byUnique < 0;
        }
        if (message(a).subdir != message(b).subdir) {
            return message(a).subdir == Subdir::fresh;
        }
        return message(a).fileName < message(b).fileName;
    }
};

// Messages that share one unique name, at positions first..last of a run
// in order by name.
struct Twins {
    DeliveryKey key;
    std::size_t first;
    std::size_t last;
};

// The delivery order is not transitive: microseconds count only between two
// names that both have them, so three names can each come before the next
// one in a circle. std::sort must not be given such an order; this merge
// sort accepts any and, started from the order by name, puts the same names
// in the same order whatever order the directory gave them in.
template <typename Less>
void mergeSort(std::vector<Twins>& items, Less less) {
    std::vector<Twins> merged(items.size());
    for (std::size_t width = 1; width < items.size(); width *= 2) {
        for (std::size_t low = 0; low < items.size(); low += 2 * width) {
            const std::size_t middle = std::min(low + width, items.size());
            const std::size_t high = std::min(low + 2 * width, items.size());
            std::size_t left = low;
            std::size_t right = middle;
            std::size_t out = low;
            while (left < middle && right < high) {
                merged[out++] = less(items[right], items[left]) ? items[right++] : items[left++];
            }
            while (left < middle) {
                merged[out++] = items[left++];
            }
            while (right < high) {
                merged[out++] = items[right++];
            }
        }
        items.swap(merged);
    }
}

// Within a run of equal timestamps, already in order by name: when every
// name has microseconds they decide first; when none has, the name order
// stands; a mix cannot be ordered consistently (microseconds count only
// between two names that both have them), and is put in a fixed order by
// merging groups of twins from the order by name.
void orderRun(const Keyed& keyed, std::vector<SortItem>::iterator begin,
              std::vector<SortItem>::iterator end) {
    const auto withMicros = std::count_if(
        begin, end, [&](const SortItem& item) { return keyed.key(item).hasMicros; });
    if (withMicros == 0) {
        return;
    }
    if (withMicros == end - begin) {
        std::stable_sort(begin, end, [&](const SortItem& a, const SortItem& b) {
            return compareDecimal(keyed.key(a).micros, keyed.key(b).micros) < 0;
        });
        return;
    }
    std::vector<Twins> groups;
    for (auto item = begin; item != end; ++item) {
        const auto at = static_cast<std::size_t>(item - begin);
        if (groups.empty() || groups.back().key.unique != keyed.key(*item).unique) {
            groups.push_back(Twins{keyed.key(*item), at, at});
        }
        groups.back().last = at;
    }
    mergeSort(groups, [](const Twins& a, const Twins& b) {
        return compareDeliveryOrder(a.key, b.key) < 0;
    });
    std::vector<SortItem> merged;
    merged.reserve(static_cast<std::size_t>(end - begin));
    for (const Twins& group : groups) {
        for (std::size_t i = group.first; i <= group.last; ++i) {
            merged.push_back(begin[static_cast<std::ptrdiff_t>(i)]);
        }
    }
    std::copy(merged.begin(), merged.end(), begin);
}

}  // namespace

void dropMovedDuringScan(int newFd, std::vector<StoredMessage>& messages) {
    // Only a unique name met in both directories can be such a twin. The
    // smaller directory's names are hashed into a sorted table, and the
    // other's looked up in it; a hash that matches is confirmed by the names.
    const auto inNew = static_cast<std::size_t>(std::count_if(
        messages.begin(), messages.end(),
        [](const StoredMessage& message) { return message.subdir == Subdir::fresh; }));
    if (inNew == 0 || inNew == messages.size()) {
        return;
    }
    const Subdir smaller = inNew * 2 <= messages.size() ? Subdir::fresh : Subdir::seen;
    const std::hash<std::string_view> hash;
    std::vector<std::pair<std::size_t, std::size_t>> table;  // hash, message
    table.reserve(std::min(inNew, messages.size() - inNew));
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].subdir == smaller) {
            table.emplace_back(hash(messages[i].unique()), i);
        }
    }
    std::sort(table.begin(), table.end());
    std::vector<bool> twin(messages.size());
    bool anyTwin = false;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].subdir == smaller) {
            continue;
        }
        const std::string_view unique = messages[i].unique();
        const std::size_t h = hash(unique);
        for (auto at = std::lower_bound(table.begin(), table.end(), std::make_pair(h, std::size_t{0}));
             at != table.end() && at->first == h; ++at) {
            if (messages[at->second].unique() == unique) {
                twin[i] = twin[at->second] = anyTwin = true;
            }
        }
    }
    if (!anyTwin) {
        return;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const bool moved = twin[i] && messages[i].subdir == Subdir::fresh &&
                           !existsIn(newFd, messages[i].fileName);
        if (!moved) {
            if (kept != i) {
                messages[kept] = std::move(messages[i]);
            }
            ++kept;
        }
    }
    messages.resize(kept);
}

void sortByDelivery(std::vector<StoredMessage>& messages) {
    Keyed keyed{messages, {}};
    keyed.keys.reserve(messages.size());
    std::vector<SortItem> order;
    order.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        keyed.keys.push_back(deliveryKey(messages[i].unique()));
        order.push_back(SortItem{secondsValue(keyed.keys.back().seconds), i});
    }
    // Starting from a total order by name makes the numbering independent
    // of the order the directories gave.
    std::sort(order.begin(), order.end(), [&](const SortItem& a, const SortItem& b) {
        return keyed.byTimestampThenName(a, b);
    });
    for (auto run = order.begin(); run != order.end();) {
        const auto runEnd = std::find_if(run + 1, order.end(), [&](const SortItem& item) {
            return keyed.key(item).seconds != keyed.key(*run).seconds;
        });
        if (runEnd - run > 1) {
            orderRun(keyed, run, runEnd);
        }
        run = runEnd;
    }

    std::vector<StoredMessage> sorted;
    sorted.reserve(order.size());
    for (const SortItem& item : order) {
        sorted.push_back(std::move(messages[item.message]));
    }
    messages = std::move(sorted);
}

std::optional<std::vector<StoredMessage>> readMaildirEntries(int newFd, int curFd) {
    // new/ is read and its entries looked at before cur/ is read: a message
    // that another program moves to cur/ meanwhile is then seen twice (and
    // sorted out by dropMovedDuringScan) rather than not at all.
    auto fresh = readDirectory(newFd);
    if (!fresh) {
        return std::nullopt;
    }
    std::vector<StoredMessage> messages;
    appendMessages(newFd, Subdir::fresh, std::move(*fresh), messages);
    const auto fromNew = static_cast<std::ptrdiff_t>(messages.size());
    for (int attempt = 1;; ++attempt) {
        auto seen = readDirectory(curFd);
        if (!seen) {
            return std::nullopt;
        }
        const std::size_t vanished = appendMessages(curFd, Subdir::seen, std::move(*seen), messages);
        if (vanished == 0 || attempt == rereadAttempts) {
            break;
        }
        // An entry of cur/ that vanished may be a message whose flags were
        // just changed, now under a name this reading did not see.
        messages.erase(messages.begin() + fromNew, messages.end());
    }
    return messages;
}

UniqueIndex::UniqueIndex(const std::vector<StoredMessage>& ordered) {
    numbers_.reserve(ordered.size());
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const auto [at, added] =
            numbers_.try_emplace(ordered[i].unique(), static_cast<std::int32_t>(i + 1));
        if (!added) {
            at->second = shared;
        }
    }
}

std::optional<std::int32_t> UniqueIndex::find(std::string_view unique) const {
    const auto found = numbers_.find(unique);
    if (found == numbers_.end() || found->second == shared) {
        return std::nullopt;
    }
    return found->second;
}

bool UniqueIndex::isShared(std::string_view unique) const {
    const auto found = numbers_.find(unique);
    return found != numbers_.end() && found->second == shared;
}

namespace {

// The twin that keeps the name: the one a mail reader has worked on most,
// in cur/ and with the most flags; among equals the first in order.
std::size_t twinToKeep(const std::vector<StoredMessage>& ordered, std::size_t first,
                       std::size_t last) {
    const auto rank = [&](std::size_t i) {
        const StoredMessage& twin = ordered[i];
        return std::make_pair(twin.subdir == Subdir::seen, flagsOf(twin.fileName).size());
    };
    std::size_t kept = first;
    for (std::size_t i = first + 1; i <= last; ++i) {
        if (rank(i) > rank(kept)) {
            kept = i;
        }
    }
    return kept;
}

// Renames one twin to a fresh unique name with its info part kept; false
// when the directory cannot be written or the name is taken.
bool renameTwin(int dirFd, StoredMessage& twin) {
    std::string renamed = freshUniqueName();
    renamed += infoPart(twin.fileName);
    if (::renameat2(dirFd, twin.fileName.c_str(), dirFd, renamed.c_str(), RENAME_NOREPLACE) != 0) {
        return false;
    }
    twin.fileName = std::move(renamed);
    return true;
}

}  // namespace

void giveTwinsNamesOfTheirOwn(int newFd, int curFd, std::vector<StoredMessage>& ordered) {
    for (std::size_t first = 0; first < ordered.size();) {
        std::size_t last = first;
        while (last + 1 < ordered.size() && ordered[last + 1].unique() == ordered[first].unique()) {
            ++last;
        }
        if (last > first) {
            const std::size_t kept = twinToKeep(ordered, first, last);
            for (std::size_t i = first; i <= last; ++i) {
                if (i != kept) {
                    StoredMessage& twin = ordered[i];
                    static_cast<void>(renameTwin(twin.subdir == Subdir::fresh ? newFd : curFd, twin));
                }
            }
        }
        first = last + 1;
    }
}

}  // namespace zu::maildir
