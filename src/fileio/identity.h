// Acting as another user on the file system, for one thread.
//
// A root procedure working in a user's Maildir must act with that user's
// rights, as local delivery agents do: what it makes is then the user's, and
// a link the user planted leads nowhere the user could not go. Linux keeps
// the identity the kernel checks file access against (the file-system user
// and group, and the supplementary groups) per thread, so switching it
// leaves other interpreter threads of the process with root's rights.
#pragma once

#include <sys/types.h>

#include <optional>

#include "fileio/failure.h"
#include <string>
#include <vector>

namespace zu::fileio {

// Whom the kernel checks file access against.
struct Identity {
    uid_t user = 0;
    gid_t group = 0;
    std::vector<gid_t> groups;  // supplementary groups
    std::string name;           // the user's name, or the number when it has none
};

// The identity a root process acts as in a directory with this owner and
// group: the owner, the group, and the owner's groups from the system's group
// database. Nothing when the owner is root: the process then keeps its own
// rights (as does a process that is not root, which never asks).
[[nodiscard]] std::optional<Identity> identityToActAs(uid_t owner, gid_t group);

// The calling thread acts as `identity` from construction until destruction
// (or release()), and as itself again afterwards, on every way out. An
// inactive guard changes nothing.
class ActingAs {
public:
    ActingAs() noexcept = default;
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;
    ~ActingAs() { release(); }

    // Switches to `identity`; a failure when the kernel did not take it (the
    // thread then acts as itself).
    [[nodiscard]] Done begin(const Identity& identity);
    // Acts as the caller again.
    void release() noexcept;

    [[nodiscard]] bool active() const noexcept { return active_; }
    // False once switching back to the identity after a pause failed: the
    // thread then acts as the caller and must not go on in the Maildir.
    [[nodiscard]] bool intact() const noexcept { return intact_; }
    [[nodiscard]] const Identity& identity() const noexcept { return identity_; }

    // Acts as the caller while it lives, for what the caller names outside
    // the Maildir (a copy's target); then as the identity again.
    class Pause {
    public:
        explicit Pause(ActingAs& actingAs) noexcept;
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;
        ~Pause();

    private:
        ActingAs* paused_ = nullptr;
    };

private:
    [[nodiscard]] bool apply() noexcept;
    void restore() noexcept;

    Identity identity_;
    uid_t callerUser_ = 0;
    gid_t callerGroup_ = 0;
    std::vector<gid_t> callerGroups_;
    bool idsSwitched_ = false;
    bool active_ = false;
    bool intact_ = true;
};

}  // namespace zu::fileio
