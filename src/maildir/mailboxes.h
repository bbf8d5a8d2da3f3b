// Making mailboxes, and listing the folders of a Maildir.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fileio/failure.h"

namespace zu::maildir {

enum class Creation { created, existed };

// Makes the Maildir at `access` (cur/, new/ and tmp/, mode 0700) when it is
// missing or an empty directory, and, when `name` names a folder, the folder
// in it likewise, with its maildirfolder file. A mailbox that is there (its
// directory holds cur/ and new/) is left exactly as it is. A directory
// appears whole or not at all: it is made under a temporary name and renamed
// into place, and flushed with its parent. `existed` when nothing had to be
// made; a failure when something else is in the way, or the name is one no
// folder may be made of (see folderCreationRefusal).
[[nodiscard]] fileio::Result<Creation> createMailbox(std::string_view name, std::string_view access);

// The folders of the Maildir at `access` that hold cur/ and new/, named as
// the mailbox argument takes them ("Sent", "Lists.rexx"), in byte order; a
// failure when `access` is not a readable Maildir.
[[nodiscard]] fileio::Result<std::vector<std::string>> folderNames(std::string_view access);

}  // namespace zu::maildir
