// Reading a Maildir's new/ and cur/, and putting the messages found in
// delivery order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The file name of a message (a regular file whose name does not start
// with '.') with this unique name in the open directory, under any flags:
// empty when there is none, nothing when the directory cannot be read. The
// entries are compared as they are read, none is kept.
[[nodiscard]] std::optional<std::string> messageNamed(int dirFd, std::string_view unique);

// Whether the open directory holds a message (a regular file whose name
// does not start with '.') with this unique name, under any flags; nothing
// when it cannot be read.
[[nodiscard]] std::optional<bool> holdsUnique(int dirFd, std::string_view unique);

// Appends the entries that are messages: regular files whose names do not
// start with '.'. Links and other kinds are not messages. When the directory
// does not tell an entry's type, the entry is looked at; one that has vanished
// by then was moved or deleted by another program and is skipped. Returns how
// many vanished.
std::size_t appendMessages(int dirFd, Subdir subdir, std::vector<DirectoryEntry>&& entries,
                           std::vector<StoredMessage>& messages);

// Among messages that share a unique name, drops the entries of a reading
// that no longer name a file: a message that another program moved from
// new/ to cur/, or renamed in cur/, while the directories were read can be
// seen under both names. Of two names of one file (a move by link and
// unlink, half done, or a second name another program linked in), one
// stays: the one in cur/ when the other is in new/.
void dropStaleTwins(int newFd, int curFd, std::vector<StoredMessage>& messages);

// Sorts into delivery order; messages that share a unique name stay next to
// each other, new/ first. The same names get the same order whatever order
// they come in.
void sortByDelivery(std::vector<StoredMessage>& messages);

// Reads and looks at new/, then cur/ (again, a few times at most, while
// entries of cur/ vanish under it). The messages are not in order yet:
// counting them needs no sorting.
[[nodiscard]] std::optional<std::vector<StoredMessage>> readMaildirEntries(int newFd, int curFd);

// The place in delivery order of every unique name, for lookup by
// identifier: message n is at index n - 1. A name that several messages
// still share after giveTwinsNamesOfTheirOwn addresses none of them.
class UniqueIndex {
public:
    static constexpr std::int32_t shared = -1;

    UniqueIndex() = default;
    // `ordered` must outlive the index: its names are not copied.
    explicit UniqueIndex(const std::vector<StoredMessage>& ordered);

    // The number of the one message with this unique name; nothing when
    // no message or several have it.
    [[nodiscard]] std::optional<std::int32_t> find(std::string_view unique) const;
    [[nodiscard]] bool isShared(std::string_view unique) const;

private:
    std::unordered_map<std::string_view, std::int32_t> numbers_;
};

// Two files with one unique name (in new/ and cur/, or twice in cur/ with
// other flags) are two messages, but an identifier must reach one message.
// In `ordered`, where twins sit next to each other, every twin but one
// (the one in cur/ with the most flags) whose file is there gets a fresh
// unique name, by a rename in its own directory that never replaces
// anything; its entry is
// updated to match, and it is left to the caller to put the messages in
// order again. A twin that cannot be renamed keeps its name. Returns how
// many were renamed.
std::size_t giveTwinsNamesOfTheirOwn(int newFd, int curFd, std::vector<StoredMessage>& ordered);

}  // namespace zu::maildir
