// The Maildir++ quota, as Dovecot, Courier and Postfix's quota patches keep
// it in the file maildirsize at the top of a Maildir.
//
// Its first line sets the limits ("10485760S,1000C": bytes, messages; a
// limit left out or 0 is none); every later line is a change, "<bytes>
// <count>", appended by whoever added or removed mail (a delivery "+size 1",
// an expunge "-size -1"), so that the usage is the sum of those lines. The
// file is counted afresh from the messages of the Maildir and its folders
// when it has grown to 5120 bytes, holds a line that does not read, or adds
// up to less than nothing, and when it says the Maildir is over its quota
// and has more than one change or is older than 15 minutes: a stale sum must
// not refuse mail. Only a Maildir that has the file is under a quota; this
// store never makes one.
#pragma once

#include <cstdint>
#include <string>

#include "fileio/failure.h"

namespace zu::maildir {

// Whether one more message of `bytes` bytes fits the quota of the Maildir
// at `maildir` (it always fits where there is no maildirsize, or no Maildir
// is named): the usage plus the message may reach the limits, not pass
// them. A failure that says "over quota" when it does not fit.
[[nodiscard]] fileio::Done admitToQuota(const std::string& maildir, std::int64_t bytes);

// Appends the change "<bytes> <count>" to the Maildir's maildirsize, where
// there is one. A change that cannot be written is left for the next
// recount to set right, as the other programs leave it. Takes no memory: it
// follows a change already made.
void recordQuotaChange(const std::string& maildir, std::int64_t bytes,
                       std::int64_t count) noexcept;

}  // namespace zu::maildir
