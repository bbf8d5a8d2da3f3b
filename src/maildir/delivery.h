// Standard Maildir delivery of a copy of a file.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace zu::maildir {

// A fresh unique name: seconds, microseconds, process id, a per-process
// counter and the host name ("1700000000.M123456P4711Q3.host"). Characters
// of the host name that would break the name are written as octal escapes.
[[nodiscard]] std::string freshUniqueName();

enum class Delivery { done, sourceRefused, notAdmitted, failed };

// Copies the regular file at `source` into tmp/ of the mailbox directory,
// flushes it, links it into new/ and flushes new/. tmp/ is created when it
// is missing. The message gets the mode of the mailbox directory without
// execute bits. `admit` is asked with the source's size before anything is
// written, and may refuse it (`notAdmitted`). On failure nothing is left in
// tmp/ or new/; `sourceRefused` when the source could not be opened for want
// of rights (errno says why).
[[nodiscard]] Delivery deliverCopy(int mailboxFd, int newFd, const char* source,
                                   const std::function<bool(off_t size)>& admit) noexcept;

}  // namespace zu::maildir
