// Moving a message's file into another Maildir across file systems, where
// rename cannot.
#pragma once

#include <string>

namespace zu::maildir {

enum class Transfer { done, nameTaken, failed };

// Copies the open regular file `source` into tmp/ of the Maildir directory
// `targetRootFd` under a fresh name, with the source's permission bits and
// modification time, flushes it, and links it into the target's directory
// `targetDirFd` (new/ or cur/) under the same name, which it never
// replaces; then flushes that directory. Nothing is left in tmp/, and on
// failure nothing in the target's directory. The source is not changed.
[[nodiscard]] Transfer copyIntoMaildir(int source, int targetRootFd, int targetDirFd,
                                       const std::string& name);

}  // namespace zu::maildir
