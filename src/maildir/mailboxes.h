// Making mailboxes, and listing the folders of a Maildir.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zu::maildir {

enum class Creation { created, existed, failed };

// Makes the Maildir at `access` (cur/, new/ and tmp/, mode 0700) when it is
// missing or an empty directory, and, when `name` names a folder, the folder
// in it likewise, with its maildirfolder file. A mailbox that is there (its
// directory holds cur/ and new/) is left exactly as it is. A directory
// appears whole or not at all: it is made under a temporary name and renamed
// into place, and flushed with its parent. `existed` when nothing had to be
// made; `failed` with `why` when something else is in the way.
[[nodiscard]] Creation createMailbox(std::string_view name, std::string_view access,
                                     std::string& why);

// The folders of the Maildir at `access` that hold cur/ and new/, named as
// the mailbox argument takes them ("Sent", "Lists.rexx"), in byte order;
// nothing, with `why`, when `access` is not a readable Maildir.
[[nodiscard]] std::optional<std::vector<std::string>> folderNames(std::string_view access,
                                                                  std::string& why);

}  // namespace zu::maildir
