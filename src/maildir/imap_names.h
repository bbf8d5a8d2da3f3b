// Folder names as IMAP servers keep them on disk.
//
// Dovecot, Courier and the other IMAP servers over Maildir++ write a
// folder's name into its directory name in IMAP's modified UTF-7 (RFC 3501,
// 5.1.3): printable ASCII stands for itself, "&-" for '&', and any other
// character is UTF-16 in a modified base64 between '&' and '-'
// ("Entw&APw-rfe" is "Entwürfe"). A directory name that is not valid
// modified UTF-7 is shown by the server but cannot be opened through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zu::maildir {

// Why `name` is not valid modified UTF-7 as an IMAP server decodes it (an
// 8-bit byte, an '&' that starts no valid sequence, a sequence that does not
// decode to UTF-16 or encodes what needs no encoding); empty when it is.
[[nodiscard]] std::string modifiedUtf7Fault(std::string_view name);

// `utf8` in modified UTF-7; nothing when it is not valid UTF-8.
[[nodiscard]] std::optional<std::string> toModifiedUtf7(std::string_view utf8);

}  // namespace zu::maildir
