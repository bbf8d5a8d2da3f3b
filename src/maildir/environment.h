// What the store asks of the system, in one object: the time, a pause
// between two looks for a file, whether a directory's times show every
// change, and the rule that says when they prove that nothing changed. The
// listing cache holds it and every open uses the cache's; tests pass one of
// their own.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>

#include "fileio/failure.h"

namespace zu::maildir {

// What the state of a directory tells of changes to its entries.
struct DirectoryState {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};

    friend bool operator==(const DirectoryState& a, const DirectoryState& b) noexcept;
};

struct MaildirState {
    DirectoryState fresh;  // new/
    DirectoryState seen;   // cur/

    friend bool operator==(const MaildirState&, const MaildirState&) noexcept = default;
};

[[nodiscard]] DirectoryState directoryStateOf(const struct stat& status) noexcept;

// The state of the open new/ and cur/; nothing when one cannot be asked.
[[nodiscard]] std::optional<MaildirState> maildirState(int newFd, int curFd) noexcept;

// The state of new/ and cur/ of the Maildir directory at `directory`, asked
// by path without following a link at new or cur; a failure unless both
// are directories.
[[nodiscard]] fileio::Result<MaildirState> maildirStateAt(const std::string& directory);

// Steps at which another program may act, for tests to put it there.
enum class Step {
    removingMovedOriginal,  // a move across file systems, its copy in place
    renamingForFlags,       // a flag change, its file's name read
};

class Environment {
public:
    virtual ~Environment() = default;

    // The wall clock.
    [[nodiscard]] virtual timespec now() const noexcept;
    // Waits a moment between two looks for a file that vanished.
    virtual void pause() const;
    // Whether the directory's file system updates its times with every
    // change before the change returns: local file systems do; a network
    // file system's client may answer from attributes cached long ago.
    [[nodiscard]] virtual bool timesShowEveryChange(int dirFd) const noexcept;
    // Called just before the step; does nothing but in tests.
    virtual void reach(Step) const {}

    // The settled rule. Directory times come from a clock that ticks every
    // few milliseconds and runs slightly behind the wall clock, and on some
    // file systems they hold whole seconds only: a change within the same
    // tick as the state read gives the same time. A state whose times are
    // older than one tick, plus the clock's lag, at the moment it was read
    // was therefore settled: any later change gives a newer time, so equal
    // times afterwards prove that nothing changed. A tick is taken as 50 ms
    // where the times carry fractions of a second, and as two seconds where
    // both are whole seconds. The same rule decides when a kept reading may
    // stand for a Maildir (see listing_cache.h) and when a look for a file
    // that vanished proves it is gone (see file_locator.h).
    [[nodiscard]] bool settled(const DirectoryState& state, const timespec& readAt) const noexcept;
    [[nodiscard]] bool settled(const MaildirState& state, const timespec& readAt) const noexcept;
};

// The environment of the running system.
[[nodiscard]] const Environment& systemEnvironment() noexcept;

[[nodiscard]] long millisecondsBetween(const timespec& from, const timespec& to) noexcept;

}  // namespace zu::maildir
