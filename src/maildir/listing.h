// One reading of a Maildir's new/ and cur/: the messages in delivery order.
// A Listing is a plain value, independent of any open mailbox, so that it can
// be kept and shared while the directories stay unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zu::maildir {

enum class Subdir : std::uint8_t { fresh, seen };  // new/ and cur/

[[nodiscard]] constexpr const char* subdirName(Subdir subdir) noexcept {
    return subdir == Subdir::fresh ? "new" : "cur";
}

struct StoredMessage {
    std::string fileName;  // as found in the directory, info part included
    Subdir subdir = Subdir::fresh;

    [[nodiscard]] std::string_view unique() const noexcept;
};

struct Listing {
    std::vector<StoredMessage> messages;  // message n is messages[n - 1]
};

struct DirectoryEntry {
    std::string name;
    unsigned char type = 0;  // d_type as readdir gave it
};

// Every entry of the open directory, "." and ".." included. Nothing when
// reading fails part-way: a partial listing would silently renumber mail.
[[nodiscard]] std::optional<std::vector<DirectoryEntry>> readDirectory(int dirFd);

// Appends the entries that are messages: regular files whose names do not
// start with '.'. Links and other kinds are not messages. When the directory
// does not tell an entry's type, the entry is looked at; one that has vanished
// by then was moved or deleted by another program and is skipped. Returns how
// many vanished.
std::size_t appendMessages(int dirFd, Subdir subdir, std::vector<DirectoryEntry>&& entries,
                           std::vector<StoredMessage>& messages);

// A unique name met in both new/ and cur/ is two messages, unless its new/
// file is gone now: then another program moved it to cur/ while the
// directories were being read, and the new/ entry is dropped.
void dropMovedDuringScan(int newFd, std::vector<StoredMessage>& messages);

// Sorts into delivery order; messages that share a unique name stay next to
// each other, new/ first. The same names get the same order whatever order
// they come in.
void sortByDelivery(std::vector<StoredMessage>& messages);

// dropMovedDuringScan, then sortByDelivery.
void orderByDelivery(int newFd, std::vector<StoredMessage>& messages);

// Reads and looks at new/, then cur/ (again, a few times at most, while
// entries of cur/ vanish under it). The messages are not in order yet:
// counting them needs no sorting.
[[nodiscard]] std::optional<Listing> readMaildirEntries(int newFd, int curFd);

}  // namespace zu::maildir
