#include "maildir/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <unordered_set>
#include <utility>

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

// Hands each entry of the open directory to `visit` as it is read, until
// `visit` answers false; false when the directory cannot be read to the end
// of what was asked.
template <typename Visit>
bool forEachEntry(int dirFd, Visit&& visit) {
    const DirStream dir = openDirStream(dirFd);
    if (!dir) {
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0;
        }
        if (!visit(*entry)) {
            return true;
        }
    }
}

enum class EntryKind { message, notMessage, vanished };

EntryKind classify(int dirFd, const char* name, unsigned char type) {
    if (name[0] == '\0' || name[0] == '.') {
        return EntryKind::notMessage;
    }
    if (type == DT_REG) {
        return EntryKind::message;
    }
    if (type != DT_UNKNOWN) {
        return EntryKind::notMessage;
    }
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return EntryKind::vanished;
    }
    return S_ISREG(st.st_mode) ? EntryKind::message : EntryKind::notMessage;
}

// Adds the entry when it is a message; counts it in `vanished` when it went
// before it could be looked at.
void take(int dirFd, Subdir subdir, const char* name, unsigned char type, MaildirEntries& into,
          std::size_t& vanished) {
    switch (classify(dirFd, name, type)) {
    case EntryKind::message:
        into.add(name, subdir);
        break;
    case EntryKind::notMessage:
        break;
    case EntryKind::vanished:
        ++vanished;
        break;
    }
}

// Appends the messages of the open directory as its entries are read; how
// many vanished, or nothing when reading fails part-way.
std::optional<std::size_t> appendMessagesOf(int dirFd, Subdir subdir, MaildirEntries& into) {
    std::size_t vanished = 0;
    const bool read = forEachEntry(dirFd, [&](const dirent& entry) {
        take(dirFd, subdir, entry.d_name, entry.d_type, into, vanished);
        return true;
    });
    return read ? std::optional(vanished) : std::nullopt;
}

}  // namespace

StoredMessage::StoredMessage(std::string_view keptName, Subdir subdir) noexcept
    : name_(keptName.data()),
      length_(static_cast<std::uint32_t>(keptName.size())),
      subdir_(subdir) {
    const std::size_t unique = uniqueName(keptName).size();
    uniqueLength_ = unique < longUnique ? static_cast<std::uint16_t>(unique) : longUnique;
}

std::string_view StoredMessage::longUniqueName() const noexcept { return uniqueName(fileName()); }

std::optional<std::vector<DirectoryEntry>> readDirectory(int dirFd) {
    std::vector<DirectoryEntry> entries;
    const bool read = forEachEntry(dirFd, [&](const dirent& entry) {
        entries.push_back(DirectoryEntry{entry.d_name, entry.d_type});
        return true;
    });
    return read ? std::optional(std::move(entries)) : std::nullopt;
}

std::optional<std::string> messageNamed(int dirFd, std::string_view unique) {
    std::string found;
    const bool read = forEachEntry(dirFd, [&](const dirent& entry) {
        // Compared in place: no entry is copied unless its name matches.
        const std::string_view name(entry.d_name);
        if (uniqueName(name) == unique &&
            classify(dirFd, entry.d_name, entry.d_type) == EntryKind::message) {
            found = name;
            return false;
        }
        return true;
    });
    return read ? std::optional(std::move(found)) : std::nullopt;
}

std::optional<bool> holdsUnique(int dirFd, std::string_view unique) {
    const std::optional<std::string> name = messageNamed(dirFd, unique);
    return name ? std::optional(!name->empty()) : std::nullopt;
}

std::size_t appendMessages(int dirFd, Subdir subdir, const std::vector<DirectoryEntry>& entries,
                           MaildirEntries& into) {
    std::size_t vanished = 0;
    for (const DirectoryEntry& entry : entries) {
        take(dirFd, subdir, entry.name.c_str(), entry.type, into, vanished);
    }
    return vanished;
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

// Adds to the messages from `first` on (one reading of cur/) those of an
// earlier reading whose unique names they lack: a file renamed while the
// directory was read can be missed under both its names, but hardly by two
// readings in a row.
void keepMissed(std::vector<StoredMessage>& messages, std::size_t first,
                const std::vector<StoredMessage>& earlier) {
    // The first reading of cur/, by far the most common, has nothing to add:
    // no set of its names is built.
    if (earlier.empty()) {
        return;
    }
    std::unordered_set<std::string_view> seen;
    seen.reserve(messages.size() - first);
    for (std::size_t i = first; i < messages.size(); ++i) {
        seen.insert(messages[i].unique());
    }
    for (const StoredMessage& message : earlier) {
        if (!seen.contains(message.unique())) {
            messages.push_back(message);
        }
    }
}

}  // namespace

std::optional<MaildirEntries> readMaildirEntries(int newFd, int curFd) {
    // new/ is read and its entries looked at before cur/ is read: a message
    // that another program moves to cur/ meanwhile is then seen twice (and
    // sorted out by resolveSharedNames) rather than not at all.
    MaildirEntries entries;
    if (!appendMessagesOf(newFd, Subdir::fresh, entries)) {
        return std::nullopt;
    }
    // Mail readers rename files in cur/ whenever flags change; a reading
    // that saw cur/ change under it is followed by another, a few times at
    // most, and what the earlier ones saw is kept. Their names stay in the
    // reading's FileNames, where the kept entries point.
    const std::size_t firstOfCur = entries.messages.size();
    std::vector<StoredMessage> earlier;
    for (int attempt = 1;; ++attempt) {
        const auto before = changeTimes(curFd);
        const std::optional<std::size_t> vanished = appendMessagesOf(curFd, Subdir::seen, entries);
        if (!vanished) {
            return std::nullopt;
        }
        keepMissed(entries.messages, firstOfCur, earlier);
        if ((*vanished == 0 && sameTimes(before, changeTimes(curFd))) ||
            attempt == rereadAttempts) {
            return entries;
        }
        const auto ofCur = entries.messages.begin() + static_cast<std::ptrdiff_t>(firstOfCur);
        earlier.assign(ofCur, entries.messages.end());
        entries.messages.erase(ofCur, entries.messages.end());
    }
}

}  // namespace zu::maildir
