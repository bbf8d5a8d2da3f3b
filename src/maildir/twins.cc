#include "maildir/twins.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "fileio/rename.h"
#include "maildir/delivery.h"
#include "maildir/filename.h"

namespace zu::maildir {

namespace {

struct FileId {
    dev_t device;
    ino_t inode;

    friend bool operator==(const FileId&, const FileId&) = default;
};

std::optional<FileId> fileIdOf(int newFd, int curFd, const StoredMessage& message) {
    const int dirFd = message.subdir() == Subdir::fresh ? newFd : curFd;
    struct statx found {};
    if (::statx(dirFd, message.fileNameZ(), AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC,
                STATX_TYPE | STATX_INO, &found) != 0) {
        return std::nullopt;
    }
    return FileId{makedev(found.stx_dev_major, found.stx_dev_minor), found.stx_ino};
}

// Calls `group(indices)` for every set of at least two messages that share a
// unique name. Names are hashed and sorted by hash, so that only names with
// equal hashes are compared, and nothing is made for a name of its own. A
// hash's upper half and the message's index make one number, eight bytes a
// message to sort.
template <typename Group>
void forEachSharedName(const std::vector<StoredMessage>& messages, Group&& group) {
    const std::hash<std::string_view> hash;
    std::vector<std::uint64_t> byHash;
    byHash.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const std::uint64_t upper = hash(messages[i].unique()) >> 32;
        byHash.push_back(upper << 32 | i);
    }
    std::sort(byHash.begin(), byHash.end());
    const auto hashOf = [](std::uint64_t item) { return item >> 32; };
    const auto indexOf = [](std::uint64_t item) { return static_cast<std::size_t>(item & UINT32_MAX); };
    constexpr std::uint64_t taken = UINT64_MAX;
    for (std::size_t first = 0; first < byHash.size();) {
        std::size_t end = first + 1;
        while (end < byHash.size() && hashOf(byHash[end]) == hashOf(byHash[first])) {
            ++end;
        }
        // Names with equal hashes, most often only one of them.
        for (std::size_t i = first; end - first > 1 && i < end; ++i) {
            if (byHash[i] == taken) {
                continue;
            }
            std::vector<std::size_t> sharing{indexOf(byHash[i])};
            for (std::size_t j = i + 1; j < end; ++j) {
                if (byHash[j] != taken &&
                    messages[indexOf(byHash[j])].unique() == messages[sharing.front()].unique()) {
                    sharing.push_back(indexOf(std::exchange(byHash[j], taken)));
                }
            }
            if (sharing.size() > 1) {
                group(sharing);
            }
        }
        first = end;
    }
}

// Of the entries that name one file, the one to keep: in cur/ rather than new/.
bool betterName(const StoredMessage& a, const StoredMessage& b) {
    return a.subdir() == Subdir::seen && b.subdir() == Subdir::fresh;
}

// The twin that keeps the name: the one a mail reader has worked on most,
// in cur/ and with the most flags; among equals the first in delivery order
// (new/ before cur/, then by file name), whatever order the directories gave.
std::size_t twinToKeep(const std::vector<StoredMessage>& messages,
                       const std::vector<std::size_t>& twins) {
    const auto better = [&](std::size_t a, std::size_t b) {
        const StoredMessage& x = messages[a];
        const StoredMessage& y = messages[b];
        const auto rank = [](const StoredMessage& twin) {
            return std::make_pair(twin.subdir() == Subdir::seen, flagsOf(twin.fileName()).size());
        };
        if (rank(x) != rank(y)) {
            return rank(x) > rank(y);
        }
        return x.fileName() < y.fileName();
    };
    std::size_t kept = twins.front();
    for (const std::size_t i : twins) {
        if (better(i, kept)) {
            kept = i;
        }
    }
    return kept;
}

bool renameTwin(int dirFd, StoredMessage& twin, FileNames& names) {
    std::string renamed = freshUniqueName();
    renamed += infoPart(twin.fileName());
    if (!fileio::renameNoReplace(dirFd, twin.fileNameZ(), dirFd, renamed.c_str())) {
        return false;
    }
    twin = StoredMessage(names.keep(renamed), twin.subdir());
    return true;
}

}  // namespace

SharedNames resolveSharedNames(int newFd, int curFd, MaildirEntries& entries, bool renameTwins) {
    std::vector<StoredMessage>& messages = entries.messages;
    std::vector<bool> dropped(messages.size());
    bool anyDropped = false;
    SharedNames shared;
    forEachSharedName(messages, [&](const std::vector<std::size_t>& sharing) {
        // The entries whose names are there, one per file.
        std::vector<std::pair<std::size_t, FileId>> files;
        for (const std::size_t i : sharing) {
            const std::optional<FileId> id = fileIdOf(newFd, curFd, messages[i]);
            if (!id) {
                continue;
            }
            const auto same = std::find_if(files.begin(), files.end(),
                                           [&](const auto& file) { return file.second == *id; });
            if (same == files.end()) {
                files.emplace_back(i, *id);
            } else if (betterName(messages[i], messages[same->first])) {
                same->first = i;
            }
        }
        // All gone: one entry stays, for the message that was there.
        if (files.empty()) {
            files.emplace_back(sharing.front(), FileId{});
        }
        for (const std::size_t i : sharing) {
            if (std::none_of(files.begin(), files.end(),
                             [&](const auto& file) { return file.first == i; })) {
                dropped[i] = anyDropped = true;
            }
        }
        if (files.size() < 2) {
            return;
        }
        std::vector<std::size_t> twins;
        for (const auto& file : files) {
            twins.push_back(file.first);
        }
        const std::size_t kept = twinToKeep(messages, twins);
        std::size_t left = twins.size();
        for (const std::size_t i : twins) {
            StoredMessage& twin = messages[i];
            if (i != kept && renameTwins &&
                renameTwin(twin.subdir() == Subdir::fresh ? newFd : curFd, twin, entries.names)) {
                ++shared.renamed;
                --left;
            }
        }
        shared.twins += left > 1 ? left : 0;
    });
    if (anyDropped) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (!dropped[i]) {
                if (kept != i) {
                    messages[kept] = std::move(messages[i]);
                }
                ++kept;
            }
        }
        messages.resize(kept);
    }
    return shared;
}

}  // namespace zu::maildir
