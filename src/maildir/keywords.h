// Keyword letters and the names IMAP servers give them.
//
// Maildir keeps a message's keywords as the letters a to z after ":2,".
// Dovecot makes each letter an index into the folder's dovecot-keywords
// file, one "<index> <name>" line per name, index 0 being 'a': letters mean
// different names in different folders, and a letter without a name there
// is taken by the next name a mail reader adds. Where a folder has that
// file, a letter is therefore handled by its name; where it has none,
// letters are plain letters.
//
// Dovecot adds a name only while it holds the folder's dovecot-uidlist.lock
// (made with O_EXCL, holding "<pid>:<host>"): it writes the whole file to
// dovecot-keywords.lock, flushes it, and renames it over the file, whose
// modification time must then be later than before, since running sessions
// read the file again only when its time in seconds changed. This store adds
// names the same way, under the same lock.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fileio/failure.h"

namespace zu::maildir {

class KeywordNames {
public:
    static constexpr std::size_t letters = 26;

    // The names in the dovecot-keywords of the folder directory at `folder`;
    // present() is false when it has no such file. A failure when the file
    // is there but cannot be read.
    [[nodiscard]] static fileio::Result<KeywordNames> read(const std::string& folder);

    [[nodiscard]] bool present() const noexcept { return present_; }
    // The name of keyword letter `letter` ('a' to 'z'); empty when it has none.
    [[nodiscard]] std::string_view nameOf(char letter) const noexcept;
    // The letter of a name (names compare in any letter case); nothing when
    // the folder has no letter for it.
    [[nodiscard]] std::optional<char> letterOf(std::string_view name) const noexcept;
    // Gives the name the first free letter; false when all 26 are taken.
    [[nodiscard]] bool add(std::string_view name);

private:
    friend class KeywordWriter;

    std::array<std::string, letters> names_;
    bool present_ = false;
    long modifiedSeconds_ = 0;
};

// The first keyword letter among `flags` that has no name in `names`; none
// when every one has, or when the folder has no dovecot-keywords.
[[nodiscard]] std::optional<char> letterWithoutName(std::string_view flags,
                                                    const KeywordNames& names) noexcept;

// The flags of a message moved from a folder with `from` into a folder with
// `to`: each keyword letter carried by its name, and the names the target
// lacks (separated by '\n'). A failure when a keyword letter has no name in
// the source while either folder has a dovecot-keywords (its meaning in the
// target could not be known).
struct Carried {
    std::string flags;
    std::string missing;
};
[[nodiscard]] fileio::Result<Carried> carryKeywords(std::string_view flags,
                                                    const KeywordNames& from,
                                                    const KeywordNames& to);

// Adds the names in `missing` (separated by '\n') to the dovecot-keywords
// of the folder directory at `folder`, under Dovecot's lock, each at the
// first free index, and reads the file again into `names`. Waits a few
// seconds at most for a lock another program holds. A failure when the lock
// stays held, the 26 letters are taken, or a step fails; the file is then
// as it was.
[[nodiscard]] fileio::Done addKeywordNames(const std::string& folder, std::string_view missing,
                                           KeywordNames& names);

}  // namespace zu::maildir
