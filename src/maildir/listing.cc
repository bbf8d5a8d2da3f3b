#include "maildir/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <numeric>

#include "maildir/filename.h"

namespace zu::maildir {

namespace {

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

int compareMessages(const DeliveryKey& ka, const StoredMessage& a, const DeliveryKey& kb,
                    const StoredMessage& b) {
    if (const int order = compareDeliveryOrder(ka, kb); order != 0) {
        return order;
    }
    if (a.subdir != b.subdir) {
        return a.subdir == Subdir::fresh ? -1 : 1;
    }
    return a.fileName.compare(b.fileName);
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

void appendMessages(int dirFd, Subdir subdir, std::vector<DirectoryEntry>&& entries,
                    std::vector<StoredMessage>& messages) {
    messages.reserve(messages.size() + entries.size());
    for (DirectoryEntry& entry : entries) {
        if (classify(dirFd, entry) == EntryKind::message) {
            messages.push_back(StoredMessage{std::move(entry.name), subdir});
        }
    }
}

void orderByDelivery(int newFd, std::vector<StoredMessage>& messages) {
    // Keys point into the strings, so they are made once the vector is final
    // and dropped before the strings move.
    std::vector<DeliveryKey> keys;
    keys.reserve(messages.size());
    for (const StoredMessage& message : messages) {
        keys.push_back(deliveryKey(message.unique()));
    }
    std::vector<std::size_t> order(messages.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compareMessages(keys[a], messages[a], keys[b], messages[b]) < 0;
    });

    std::vector<StoredMessage> sorted;
    sorted.reserve(messages.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        StoredMessage& message = messages[order[i]];
        const bool movedDuringScan =
            message.subdir == Subdir::fresh && i + 1 < order.size() &&
            messages[order[i + 1]].subdir == Subdir::seen &&
            messages[order[i + 1]].unique() == message.unique() &&
            !existsIn(newFd, message.fileName);
        if (!movedDuringScan) {
            sorted.push_back(std::move(message));
        }
    }
    messages = std::move(sorted);
}

std::optional<Listing> scanMaildir(int newFd, int curFd) {
    // new/ first: a message moving to cur/ meanwhile is then seen twice (and
    // sorted out above) rather than not at all.
    auto fresh = readDirectory(newFd);
    if (!fresh) {
        return std::nullopt;
    }
    auto seen = readDirectory(curFd);
    if (!seen) {
        return std::nullopt;
    }
    Listing listing;
    appendMessages(newFd, Subdir::fresh, std::move(*fresh), listing.messages);
    appendMessages(curFd, Subdir::seen, std::move(*seen), listing.messages);
    orderByDelivery(newFd, listing.messages);
    return listing;
}

}  // namespace zu::maildir
