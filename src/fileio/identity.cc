#include "fileio/identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>


namespace zu::fileio {

namespace {

// The system call, not the C library's setgroups(), which changes the groups
// of every thread of the process.
bool setThreadGroups(const std::vector<gid_t>& groups) noexcept {
    return ::syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

bool threadGroups(std::vector<gid_t>& groups) {
    // Room for the usual few groups, so that one call reads them.
    groups.resize(32);
    int count = ::getgroups(static_cast<int>(groups.size()), groups.data());
    if (count < 0 && errno == EINVAL) {
        count = ::getgroups(0, nullptr);
        if (count < 0) {
            return false;
        }
        groups.resize(static_cast<std::size_t>(count));
        count = ::getgroups(count, groups.data());
    }
    if (count < 0) {
        return false;
    }
    groups.resize(static_cast<std::size_t>(count));
    return true;
}

struct Account {
    std::string name;
    gid_t primaryGroup = 0;
};

std::optional<Account> accountOf(uid_t user) {
    std::vector<char> buffer(4096);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error != 0 || found == nullptr) {
            return std::nullopt;
        }
        return Account{entry.pw_name, entry.pw_gid};
    }
}

std::vector<gid_t> groupsOf(const Account& account) {
    std::vector<gid_t> groups(32);
    for (;;) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(account.name.c_str(), account.primaryGroup, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        if (count <= static_cast<int>(groups.size()) || groups.size() > 65536) {
            return {account.primaryGroup};
        }
        groups.resize(static_cast<std::size_t>(count));
    }
}

Identity lookUpIdentity(uid_t owner, gid_t group) {
    Identity identity;
    identity.user = owner;
    identity.group = group;
    if (const std::optional<Account> account = accountOf(owner)) {
        identity.name = account->name;
        identity.groups = groupsOf(*account);
    } else {
        identity.name = std::to_string(owner);
    }
    if (std::find(identity.groups.begin(), identity.groups.end(), group) == identity.groups.end()) {
        identity.groups.push_back(group);
    }
    return identity;
}

long secondsNow() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec;
}

// A walk of a big mailbox makes one call per message: the user and group
// databases are read once for it, not once per call, and again after a few
// seconds so that a long-running procedure sees changed group memberships.
constexpr long lookupKeptSeconds = 5;

struct KeptLookup {
    Identity identity;
    long madeAt = 0;
    bool valid = false;
};

}  // namespace

std::optional<Identity> identityToActAs(uid_t owner, gid_t group) {
    if (owner == 0) {
        return std::nullopt;
    }
    thread_local KeptLookup kept;
    const long now = secondsNow();
    if (!kept.valid || kept.identity.user != owner || kept.identity.group != group ||
        now - kept.madeAt >= lookupKeptSeconds) {
        kept.valid = false;
        kept.identity = lookUpIdentity(owner, group);
        kept.madeAt = now;
        kept.valid = true;
    }
    return kept.identity;
}

Done ActingAs::begin(const Identity& identity) {
    release();
    identity_ = identity;
    if (!threadGroups(callerGroups_)) {
        return failedAt("cannot read the groups of the caller to act as", identity.name);
    }
    active_ = true;
    intact_ = true;
    if (!apply()) {
        Failure failure = failedAt("cannot act as the mailbox's owner", identity.name);
        restore();
        return failure;
    }
    return {};
}

// setfsuid() and setfsgid() answer the id the thread had before the call and
// report no failure: asking again with the same id answers the one it has.
bool ActingAs::apply() noexcept {
    if (!setThreadGroups(identity_.groups)) {
        return false;
    }
    callerGroup_ = static_cast<gid_t>(::setfsgid(identity_.group));
    callerUser_ = static_cast<uid_t>(::setfsuid(identity_.user));
    idsSwitched_ = true;
    if (static_cast<uid_t>(::setfsuid(identity_.user)) != identity_.user ||
        static_cast<gid_t>(::setfsgid(identity_.group)) != identity_.group) {
        errno = EPERM;
        return false;
    }
    return true;
}

// The user first: giving root's file-system id back gives back the
// capabilities that changing the group and the groups needs.
void ActingAs::restore() noexcept {
    if (idsSwitched_) {
        ::setfsuid(callerUser_);
        ::setfsgid(callerGroup_);
        idsSwitched_ = false;
    }
    static_cast<void>(setThreadGroups(callerGroups_));
}

void ActingAs::release() noexcept {
    if (active_) {
        restore();
        active_ = false;
    }
}

ActingAs::Pause::Pause(ActingAs& actingAs) noexcept {
    if (actingAs.active_ && actingAs.intact_) {
        actingAs.restore();
        paused_ = &actingAs;
    }
}

ActingAs::Pause::~Pause() {
    if (paused_ != nullptr && !paused_->apply()) {
        paused_->restore();
        paused_->intact_ = false;
    }
}

}  // namespace zu::fileio
