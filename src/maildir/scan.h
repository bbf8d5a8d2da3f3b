// Reading a Maildir's new/ and cur/: the entries that are messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maildir/file_names.h"

namespace zu::maildir {

enum class Subdir : std::uint8_t { fresh, seen };  // new/ and cur/

[[nodiscard]] constexpr const char* subdirName(Subdir subdir) noexcept {
    return subdir == Subdir::fresh ? "new" : "cur";
}

// A message file: its name as found in the directory, info part included,
// and where. The name itself is kept elsewhere, in the FileNames of the
// reading or of the open that found it: sixteen bytes a message, the length
// of its unique name included, which listings ask for again and again.
class StoredMessage {
public:
    StoredMessage() noexcept = default;
    // `keptName` is followed by a NUL and outlives this entry: a name kept
    // by FileNames, or a string literal.
    StoredMessage(std::string_view keptName, Subdir subdir) noexcept;

    [[nodiscard]] std::string_view fileName() const noexcept { return {name_, length_}; }
    // The same name, for system calls.
    [[nodiscard]] const char* fileNameZ() const noexcept { return name_; }
    [[nodiscard]] Subdir subdir() const noexcept { return subdir_; }
    // The name up to its first ':'.
    [[nodiscard]] std::string_view unique() const noexcept {
        return uniqueLength_ != longUnique ? std::string_view(name_, uniqueLength_) : longUniqueName();
    }

private:
    // File names have at most 255 bytes; a longer unique name (only ever
    // made up, as by a test) is looked for in the name when asked for.
    static constexpr std::uint16_t longUnique = UINT16_MAX;
    [[nodiscard]] std::string_view longUniqueName() const noexcept;

    const char* name_ = "";
    std::uint32_t length_ = 0;
    std::uint16_t uniqueLength_ = 0;
    Subdir subdir_ = Subdir::fresh;
};
static_assert(sizeof(StoredMessage) <= 16);

// The messages of a reading and the names they point into.
struct MaildirEntries {
    FileNames names;
    std::vector<StoredMessage> messages;

    void add(std::string_view fileName, Subdir subdir) {
        messages.emplace_back(names.keep(fileName), subdir);
    }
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
std::size_t appendMessages(int dirFd, Subdir subdir, const std::vector<DirectoryEntry>& entries,
                           MaildirEntries& into);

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
// Each directory's entries are taken as they are read: none is copied but
// the names of messages, into the reading's FileNames.
[[nodiscard]] std::optional<MaildirEntries> readMaildirEntries(int newFd, int curFd);

}  // namespace zu::maildir
