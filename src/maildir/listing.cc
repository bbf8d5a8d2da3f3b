#include "maildir/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>
#include <unordered_set>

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

// A total order on messages, used to group twins and to give the delivery
// order a starting point that does not depend on the directory order.
int compareByName(const StoredMessage& a, const StoredMessage& b) {
    if (const int byUnique = a.unique().compare(b.unique()); byUnique != 0) {
        return byUnique;
    }
    if (a.subdir != b.subdir) {
        return a.subdir == Subdir::fresh ? -1 : 1;
    }
    return a.fileName.compare(b.fileName);
}

// Messages that share one unique name, at positions first..last of the
// listing sorted by name.
struct Twins {
    DeliveryKey key;
    std::size_t first;
    std::size_t last;
};

// The delivery order is not transitive: microseconds count only between two
// names that both have them, so three names can each come before the next
// one in a circle. std::sort must not be given such an order; this merge
// sort accepts any and, started from the order by name, numbers the same
// names the same way whatever order the directory gave them in.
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

// A unique name met in both new/ and cur/ is two messages, unless its new/
// file is gone now: then another program moved it to cur/ while the
// directories were being read, and the new/ entry is dropped.
void dropMovedDuringScan(int newFd, std::vector<StoredMessage>& messages) {
    std::unordered_set<std::string_view> inCur;
    for (const StoredMessage& message : messages) {
        if (message.subdir == Subdir::seen) {
            inCur.insert(message.unique());
        }
    }
    std::vector<bool> moved(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const StoredMessage& message = messages[i];
        moved[i] = message.subdir == Subdir::fresh && inCur.contains(message.unique()) &&
                   !existsIn(newFd, message.fileName);
    }
    // The views in inCur point into the strings: nothing moves before here.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!moved[i]) {
            if (kept != i) {
                messages[kept] = std::move(messages[i]);
            }
            ++kept;
        }
    }
    messages.resize(kept);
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

void orderByDelivery(int newFd, std::vector<StoredMessage>& messages) {
    dropMovedDuringScan(newFd, messages);

    // Twins that share a unique name are kept next to each other (new/
    // first), as OpenMaildir relies on, by sorting groups of them.
    std::vector<std::size_t> byName(messages.size());
    std::iota(byName.begin(), byName.end(), std::size_t{0});
    std::sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) {
        return compareByName(messages[a], messages[b]) < 0;
    });
    std::vector<Twins> groups;
    for (std::size_t i = 0; i < byName.size(); ++i) {
        const std::string_view unique = messages[byName[i]].unique();
        if (groups.empty() || groups.back().key.unique != unique) {
            groups.push_back(Twins{deliveryKey(unique), i, i});
        }
        groups.back().last = i;
    }
    // Keys point into the strings, so the strings move only after sorting.
    mergeSort(groups, [](const Twins& a, const Twins& b) {
        return compareDeliveryOrder(a.key, b.key) < 0;
    });

    std::vector<StoredMessage> sorted;
    sorted.reserve(messages.size());
    for (const Twins& group : groups) {
        for (std::size_t i = group.first; i <= group.last; ++i) {
            sorted.push_back(std::move(messages[byName[i]]));
        }
    }
    messages = std::move(sorted);
}

std::optional<Listing> scanMaildir(int newFd, int curFd) {
    // new/ is read and its entries looked at before cur/ is read: a message
    // that another program moves to cur/ meanwhile is then seen twice (and
    // sorted out above) rather than not at all.
    auto fresh = readDirectory(newFd);
    if (!fresh) {
        return std::nullopt;
    }
    Listing listing;
    appendMessages(newFd, Subdir::fresh, std::move(*fresh), listing.messages);
    const auto fromNew = static_cast<std::ptrdiff_t>(listing.messages.size());
    for (int attempt = 1;; ++attempt) {
        auto seen = readDirectory(curFd);
        if (!seen) {
            return std::nullopt;
        }
        const std::size_t vanished =
            appendMessages(curFd, Subdir::seen, std::move(*seen), listing.messages);
        if (vanished == 0 || attempt == rereadAttempts) {
            break;
        }
        // An entry of cur/ that vanished may be a message whose flags were
        // just changed, now under a name this reading did not see.
        listing.messages.erase(listing.messages.begin() + fromNew, listing.messages.end());
    }
    orderByDelivery(newFd, listing.messages);
    return listing;
}

}  // namespace zu::maildir
