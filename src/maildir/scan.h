// Reading a Maildir's new/ and cur/: the entries that are messages.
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

// The file name of a message (a regular file whose name does not start
// with '.') with this unique name in the open directory, under any flags:
// empty when there is none, nothing when the directory cannot be read. The
// entries are compared as they are read, none is kept.
[[nodiscard]] std::optional<std::string> messageNamed(int dirFd, std::string_view unique);

// Whether the open directory holds a message with this unique name, under
// any flags; nothing when it cannot be read.
[[nodiscard]] std::optional<bool> holdsUnique(int dirFd, std::string_view unique);

// Reads and looks at new/, then cur/ (again, a few times at most, while
// entries of cur/ vanish under it). The messages are in no order: counting
// them needs none.
[[nodiscard]] std::optional<std::vector<StoredMessage>> readMaildirEntries(int newFd, int curFd);

}  // namespace zu::maildir
