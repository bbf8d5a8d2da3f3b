// Messages that share a unique name.
//
// Two files with one unique name (in new/ and cur/, or twice in cur/ with
// other flags) are two messages, but an identifier must reach one message:
// as IMAP servers do, every twin but one is given a fresh unique name. Two
// names of one file, on the other hand, are one message: a reading during
// which another program renamed a message can see it under its old and its
// new name, and another program can link a second name to a file (an IMAP
// server's COPY into the folder the file is in, a move by link and unlink
// half done).
#pragma once

#include <cstddef>

#include "maildir/scan.h"

namespace zu::maildir {

// Among the messages of one reading that share a unique name: drops the
// entries whose names no longer name a file (one stays when none does) and
// keeps one name of each file (the one in cur/ before the one in new/).
// Then, when `renameTwins`, gives every file but one a fresh unique name
// with its info part kept, by a rename in its own directory that never
// replaces anything: the file a mail reader worked on most keeps the name
// (in cur/, with the most flags). A twin that cannot be renamed keeps its
// name.
//
// Whether a name is still there is asked of the file system itself, past
// what a network file system's client cached: a name another host renamed
// away a moment ago must not pass for a second file (sshfs even numbers
// inodes by path, so two names of one file show two inode numbers there).
struct SharedNames {
    std::size_t renamed = 0;  // twins given names of their own
    std::size_t twins = 0;    // files that still share a name with another
};
SharedNames resolveSharedNames(int newFd, int curFd, MaildirEntries& entries, bool renameTwins);

}  // namespace zu::maildir
