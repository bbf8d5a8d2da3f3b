// Whom a call acts as in a Maildir.
#pragma once

#include <string_view>

#include "fileio/failure.h"
#include "fileio/identity.h"

namespace zu::maildir {

// A root process acts as the owner of the Maildir directory at `access`, as
// local delivery agents do: its owner and group, and the owner's groups.
// A Maildir that is still to be made takes the owner of the directory it is
// made in, when `orParent`. A root-owned Maildir, and a process that is not
// root, keep the caller's own rights (`actingAs` stays inactive).
[[nodiscard]] fileio::Done actAsOwnerOf(std::string_view access, bool orParent,
                                        fileio::ActingAs& actingAs);

}  // namespace zu::maildir
