// Standard Maildir delivery of a copy of a file, and the moves across file
// systems that deliver a message's file into another Maildir the same way.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "fileio/failure.h"
#include "fileio/unique_fd.h"
#include "maildir/function_ref.h"

namespace zu::maildir {

// A fresh unique name: seconds, microseconds, process id, a per-process
// counter and the host name ("1700000000.M123456P4711Q3.host"). Characters
// of the host name that would break the name are written as octal escapes.
[[nodiscard]] std::string freshUniqueName();

// tmp/ of the mailbox directory `mailboxFd` (at `mailboxPath`), made when it
// is missing; never a link.
[[nodiscard]] fileio::Result<fileio::UniqueFd> openTmp(int mailboxFd, std::string_view mailboxPath);

// Asked with the size of what is to be delivered, before anything is written.
using Admission = FunctionRef<fileio::Done(off_t size)>;

// Copies the regular file at `source` into tmp/ of the mailbox directory,
// flushes it, links it into new/ and flushes new/: no partial message ever
// appears in new/, and a reported delivery survives a crash. The message
// gets the mode of the mailbox directory without execute bits. On failure
// nothing is left in tmp/ or new/. The size delivered, or the failure (one
// about `source` itself when it cannot be opened or read).
[[nodiscard]] fileio::Result<off_t> deliverCopy(int mailboxFd, std::string_view mailboxPath,
                                                int newFd, const char* source, Admission admit);

// Copies the open regular file `source` into tmp/ of the Maildir directory
// `targetRootFd` (at `targetRootPath`), with the source's permission bits
// and times, flushes it, and links it into the target's directory
// `targetDirFd` (new/ or cur/, at `targetDirPath`) under `name`, which it
// never replaces (EEXIST); then flushes that directory. Nothing is left in
// tmp/, and on failure nothing in the target's directory.
[[nodiscard]] fileio::Done copyIntoMaildir(int source, int targetRootFd,
                                           std::string_view targetRootPath, int targetDirFd,
                                           std::string_view targetDirPath, const std::string& name);

}  // namespace zu::maildir
