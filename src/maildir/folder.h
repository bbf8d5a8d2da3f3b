// Mailbox names: INBOX is the Maildir itself, any other name a Maildir++
// folder inside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zu::maildir {

// A name with '/', a control character, a leading or trailing '.', or ".."
// could reach outside the Maildir or name no folder; such names are refused.
[[nodiscard]] bool isAcceptableMailboxName(std::string_view name) noexcept;

// Why the name is refused, in words ("the mailbox name 'a/b' holds a '/'");
// empty when it is acceptable.
[[nodiscard]] std::string mailboxNameRefusal(std::string_view name);

// The directory that holds the named mailbox under the Maildir at `access`,
// or nothing when the name is refused or the access value is empty.
// "INBOX" (any case) and "" name the Maildir itself; "Sent" and "INBOX.Sent"
// both name "<access>/.Sent".
[[nodiscard]] std::optional<std::string> mailboxDirectory(std::string_view name,
                                                          std::string_view access);

// Why no folder of this name may be made, though one that is there opens:
// its directory name would not be IMAP's modified UTF-7 (see imap_names.h),
// or it would be a folder named INBOX at the top, which IMAP servers do not
// show. Empty when it may be made; the name is acceptable. One that another
// program made is opened like any other.
[[nodiscard]] std::string folderCreationRefusal(std::string_view name);

// The mailbox name that opens the folder whose directory entry is `entry`
// (".Sent" gives "Sent"); nothing when no name opens it. A folder named
// like INBOX keeps the "INBOX." prefix, which open drops once
// (".INBOX.x" gives "INBOX.INBOX.x").
[[nodiscard]] std::optional<std::string> folderMailboxName(std::string_view entry);

}  // namespace zu::maildir
