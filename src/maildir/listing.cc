#include "maildir/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>

#include "fileio/rename.h"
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

std::optional<std::string> messageNamed(int dirFd, std::string_view unique) {
    const DirStream dir = openDirStream(dirFd);
    if (!dir) {
        return std::nullopt;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0 ? std::optional(std::string()) : std::nullopt;
        }
        // Compared in place: no entry is copied unless its name matches.
        const std::string_view name(entry->d_name);
        if (uniqueName(name) == unique &&
            classify(dirFd, DirectoryEntry{entry->d_name, entry->d_type}) == EntryKind::message) {
            return std::string(name);
        }
    }
}

std::optional<bool> holdsUnique(int dirFd, std::string_view unique) {
    const std::optional<std::string> name = messageNamed(dirFd, unique);
    return name ? std::optional(!name->empty()) : std::nullopt;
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

namespace {

// The status of a message's file, without following a link; nothing when
// it is not there.
//
// Asked of the file system itself, past what a network file system's client
// cached: a name another host renamed away a moment ago must not pass for a
// second file (sshfs even numbers inodes by path, so two names of one file
// show two inode numbers there).
std::optional<struct stat> statusOf(int newFd, int curFd, const StoredMessage& message) {
    const int dirFd = message.subdir == Subdir::fresh ? newFd : curFd;
    struct statx found {};
    if (::statx(dirFd, message.fileName.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                STATX_TYPE | STATX_INO, &found) != 0) {
        return std::nullopt;
    }
    struct stat status {};
    status.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
    status.st_ino = found.stx_ino;
    status.st_mode = found.stx_mode;
    return status;
}

// Calls `group(indices)` for every set of at least two messages that share a
// unique name. Names are hashed and sorted by hash, so that only names with
// equal hashes are compared.
template <typename Group>
void forEachSharedName(const std::vector<StoredMessage>& messages, Group&& group) {
    const std::hash<std::string_view> hash;
    std::vector<std::pair<std::size_t, std::size_t>> byHash;  // hash, message
    byHash.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        byHash.emplace_back(hash(messages[i].unique()), i);
    }
    std::sort(byHash.begin(), byHash.end());
    std::vector<bool> grouped(messages.size());
    for (std::size_t first = 0; first < byHash.size(); ++first) {
        const std::size_t i = byHash[first].second;
        if (grouped[i]) {
            continue;
        }
        std::vector<std::size_t> sharing{i};
        for (std::size_t next = first + 1;
             next < byHash.size() && byHash[next].first == byHash[first].first; ++next) {
            const std::size_t j = byHash[next].second;
            if (!grouped[j] && messages[j].unique() == messages[i].unique()) {
                sharing.push_back(j);
                grouped[j] = true;
            }
        }
        if (sharing.size() > 1) {
            group(sharing);
        }
    }
}

}  // namespace

void dropStaleTwins(int newFd, int curFd, std::vector<StoredMessage>& messages) {
    std::vector<bool> stale(messages.size());
    bool anyStale = false;
    forEachSharedName(messages, [&](const std::vector<std::size_t>& sharing) {
        std::vector<std::pair<std::size_t, struct stat>> there;
        for (const std::size_t i : sharing) {
            if (std::optional<struct stat> status = statusOf(newFd, curFd, messages[i])) {
                there.emplace_back(i, *status);
            }
        }
        // All gone: one entry stays, for the message that was there.
        if (there.empty()) {
            const struct stat none {};
            there.emplace_back(sharing.front(), none);
        }
        for (const std::size_t i : sharing) {
            const auto isThere = std::any_of(there.begin(), there.end(),
                                             [&](const auto& found) { return found.first == i; });
            if (!isThere) {
                stale[i] = anyStale = true;
            }
        }
        // Two names of one file (a move by link and unlink, half done) are
        // one message, best known by its name in cur/.
        for (std::size_t a = 0; a < there.size(); ++a) {
            for (std::size_t b = a + 1; b < there.size(); ++b) {
                const struct stat& x = there[a].second;
                const struct stat& y = there[b].second;
                if (x.st_ino != 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino) {
                    const std::size_t first = there[a].first;
                    const std::size_t second = there[b].first;
                    const bool keepSecond = messages[second].subdir == Subdir::seen &&
                                            messages[first].subdir == Subdir::fresh;
                    stale[keepSecond ? first : second] = anyStale = true;
                }
            }
        }
    });
    if (!anyStale) {
        return;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!stale[i]) {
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

namespace {

// The times that every change of a directory's entries moves.
std::optional<std::pair<timespec, timespec>> changeTimes(int dirFd) {
    struct stat status {};
    if (::fstat(dirFd, &status) != 0) {
        return std::nullopt;
    }
    return std::make_pair(status.st_mtim, status.st_ctim);
}

bool sameTimes(const std::optional<std::pair<timespec, timespec>>& a,
               const std::optional<std::pair<timespec, timespec>>& b) {
    const auto same = [](const timespec& x, const timespec& y) {
        return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
    };
    return a && b && same(a->first, b->first) && same(a->second, b->second);
}

// Adds to `reading` the messages of an earlier reading whose unique names it
// lacks: a file renamed while the directory was read can be missed under
// both its names, but hardly by two readings in a row.
void keepMissed(std::vector<StoredMessage>& reading, std::vector<StoredMessage>&& earlier) {
    // The first reading of cur/, by far the most common, has nothing to add:
    // no set of its names is built.
    if (earlier.empty()) {
        return;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(reading.size());
    for (const StoredMessage& message : reading) {
        seen.insert(message.unique());
    }
    std::vector<StoredMessage> missed;
    for (StoredMessage& message : earlier) {
        if (!seen.contains(message.unique())) {
            missed.push_back(std::move(message));
        }
    }
    std::move(missed.begin(), missed.end(), std::back_inserter(reading));
}

}  // namespace

std::optional<std::vector<StoredMessage>> readMaildirEntries(int newFd, int curFd) {
    // new/ is read and its entries looked at before cur/ is read: a message
    // that another program moves to cur/ meanwhile is then seen twice (and
    // sorted out by dropStaleTwins) rather than not at all.
    auto fresh = readDirectory(newFd);
    if (!fresh) {
        return std::nullopt;
    }
    std::vector<StoredMessage> messages;
    appendMessages(newFd, Subdir::fresh, std::move(*fresh), messages);
    // Mail readers rename files in cur/ whenever flags change; a reading
    // that saw cur/ change under it is followed by another, a few times at
    // most, and what the earlier ones saw is kept.
    std::vector<StoredMessage> inCur;
    for (int attempt = 1;; ++attempt) {
        const auto before = changeTimes(curFd);
        auto entries = readDirectory(curFd);
        if (!entries) {
            return std::nullopt;
        }
        std::vector<StoredMessage> reading;
        const std::size_t vanished =
            appendMessages(curFd, Subdir::seen, std::move(*entries), reading);
        keepMissed(reading, std::move(inCur));
        inCur = std::move(reading);
        if ((vanished == 0 && sameTimes(before, changeTimes(curFd))) ||
            attempt == rereadAttempts) {
            break;
        }
    }
    std::move(inCur.begin(), inCur.end(), std::back_inserter(messages));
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
std::size_t twinToKeep(const std::vector<StoredMessage>& ordered,
                       const std::vector<std::size_t>& twins) {
    const auto rank = [&](std::size_t i) {
        const StoredMessage& twin = ordered[i];
        return std::make_pair(twin.subdir == Subdir::seen, flagsOf(twin.fileName).size());
    };
    std::size_t kept = twins.front();
    for (const std::size_t i : twins) {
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
    if (!fileio::renameNoReplace(dirFd, twin.fileName.c_str(), dirFd, renamed.c_str())) {
        return false;
    }
    twin.fileName = std::move(renamed);
    return true;
}

}  // namespace

std::size_t giveTwinsNamesOfTheirOwn(int newFd, int curFd, std::vector<StoredMessage>& ordered) {
    std::size_t renamed = 0;
    for (std::size_t first = 0; first < ordered.size();) {
        std::size_t last = first;
        while (last + 1 < ordered.size() && ordered[last + 1].unique() == ordered[first].unique()) {
            ++last;
        }
        // Twins only when both files are there at once: a file that another
        // program renamed since the reading is one message under a new name,
        // and must keep its identifier.
        std::vector<std::size_t> there;
        std::vector<std::pair<dev_t, ino_t>> files;
        for (std::size_t i = first; i <= last && last > first; ++i) {
            const std::optional<struct stat> status = statusOf(newFd, curFd, ordered[i]);
            // Seen twice, one file is one message: renamed between the two
            // looks, or linked under a second name.
            if (status && std::find(files.begin(), files.end(),
                                    std::make_pair(status->st_dev, status->st_ino)) == files.end()) {
                files.emplace_back(status->st_dev, status->st_ino);
                there.push_back(i);
            }
        }
        if (there.size() > 1) {
            const std::size_t kept = twinToKeep(ordered, there);
            for (const std::size_t i : there) {
                StoredMessage& twin = ordered[i];
                if (i != kept && renameTwin(twin.subdir == Subdir::fresh ? newFd : curFd, twin)) {
                    ++renamed;
                }
            }
        }
        first = last + 1;
    }
    return renamed;
}

}  // namespace zu::maildir
