/*
 * Lets a test make chosen system calls fail, shorten writes or act just before a call. An
 * Injection puts its faults, hooks and frozen targets into one global Armed, which the wrappers
 * consult and the destructor clears; while none is armed, calls go on to the real functions.
 * Targets are matched by turning the descriptor into a path, so matching must happen while the
 * descriptor is still open. Journal entries are written before the real call, so they show what
 * was attempted, not what succeeded.
 */
#include "fault_injection.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <stdexcept>
#include <utility>

namespace store_faults {

namespace {

// faults, seen and injected run in parallel: an index means the same fault in all three, and is
// the one Injection::injected takes.
struct Armed {
    std::vector<Fault> faults;
    std::vector<int> seen;      // matching calls per fault
    std::vector<int> injected;  // calls failed or shortened per fault
    std::vector<ScanHook> hooks;
    std::vector<std::string> journal;
    std::vector<Target> frozen;
    std::map<std::string, struct stat> frozenStatus;  // by path, once seen
};

// Test-only state: the wrappers have no other way to reach the test.
Armed* armed = nullptr;

// Gives the path the open file has now, so a file renamed while open shows its new name. readlink
// writes no terminating zero, hence the string is built from the returned length.
std::string pathOf(int fd) {
    if (fd == AT_FDCWD) {
        return ".";
    }
    char link[PATH_MAX];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(proc.c_str(), link, sizeof link);
    return length < 0 ? std::string("?") : std::string(link, static_cast<std::size_t>(length));
}

// An absolute name ignores dirFd, as it does in the *at calls themselves.
std::string pathAt(int dirFd, const char* name) {
    return name[0] == '/' ? std::string(name) : pathOf(dirFd) + "/" + name;
}

// The fault that applies to this call, counting it; nullptr when none does.
const Fault* faultFor(Call call, int fd) {
    if (armed == nullptr) {
        return nullptr;
    }
    // The first fault whose window is open wins, and later ones do not count the call. A matching
    // fault outside its window counts it and leaves it to the next.
    for (std::size_t i = 0; i < armed->faults.size(); ++i) {
        const Fault& fault = armed->faults[i];
        if (fault.call != call || !fault.target(fd)) {
            continue;
        }
        const int index = armed->seen[i]++;
        // With skip 1 and times 1, index 0 passes, index 1 is hit and index 2 passes again; a
        // negative times hits from index skip onwards.
        if (index >= fault.skip && (fault.times < 0 || index < fault.skip + fault.times)) {
            ++armed->injected[i];
            return &fault;
        }
    }
    return nullptr;
}

void record(std::string entry) {
    if (armed != nullptr) {
        armed->journal.push_back(std::move(entry));
    }
}

// Returns the armed hook itself, not a copy, because readdir clears atEnd in it.
ScanHook* hookFor(DIR* dir) {
    if (armed == nullptr) {
        return nullptr;
    }
    for (ScanHook& hook : armed->hooks) {
        if (hook.target(::dirfd(dir))) {
            return &hook;
        }
    }
    return nullptr;
}

}  // namespace

Target anyDescriptor() {
    return [](int) { return true; };
}

// The path is made canonical because the descriptor's link is already resolved; canonical throws
// if the directory does not exist. The prefix "/m/tmp/" accepts "/m/tmp/1.a" but neither
// "/m/tmp/x/1.a" nor "/m/tmp2/1.a".
Target fileIn(const std::filesystem::path& dir) {
    const std::string prefix = std::filesystem::canonical(dir).string() + "/";
    return [prefix](int fd) {
        const std::string path = pathOf(fd);
        return path.compare(0, prefix.size(), prefix) == 0 &&
               path.find('/', prefix.size()) == std::string::npos;
    };
}

Target directory(const std::filesystem::path& dir) {
    const std::string wanted = std::filesystem::canonical(dir).string();
    return [wanted](int fd) { return pathOf(fd) == wanted; };
}

Injection::Injection(std::vector<Fault> faults, std::vector<ScanHook> hooks,
                     std::vector<Target> frozen) {
    // When this throws, the destructor does not run, so the earlier Injection stays armed.
    if (armed != nullptr) {
        throw std::logic_error("faults are armed already");
    }
    // Taken before faults is moved from; it sizes both counters, which start at zero.
    const std::size_t count = faults.size();
    armed = new Armed{std::move(faults), std::vector<int>(count), std::vector<int>(count),
                      std::move(hooks), {}, std::move(frozen), {}};
}

Injection::~Injection() {
    delete armed;
    armed = nullptr;
}

int Injection::injected(std::size_t index) const { return armed->injected.at(index); }

// The reference points into the armed state: copy the journal to keep it after the Injection ends.
const std::vector<std::string>& Injection::journal() const { return armed->journal; }

}  // namespace store_faults

using store_faults::Call;
using store_faults::faultFor;
using store_faults::pathAt;
using store_faults::pathOf;
using store_faults::record;

extern "C" {

// Under --wrap the linker binds __real_ names to the original functions; calling plain fsync here
// would come back to the wrapper. C linkage keeps the names as the linker expects them.
int __real_fsync(int fd);
int __real_close(int fd);
ssize_t __real_write(int fd, const void* data, size_t length);
ssize_t __real_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                               size_t length, unsigned flags);
int __real_linkat(int fromDir, const char* from, int toDir, const char* to, int flags);
int __real_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags);
int __real_mkdirat(int dirFd, const char* name, mode_t mode);
struct dirent* __real_readdir(DIR* dir);
int __real_fstat(int fd, struct stat* status);

int __wrap_fsync(int fd) {
    // An injected failure returns before the journal entry is made, so only flushes passed on are
    // recorded.
    if (const auto* fault = faultFor(Call::fsync, fd); fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return -1;
    }
    record("fsync " + pathOf(fd));
    return __real_fsync(fd);
}

// Linux releases the descriptor even when close() reports an error, so the
// real close always runs.
int __wrap_close(int fd) {
    // The fault and the path are both looked up before the real close, after which the descriptor
    // no longer leads to the file.
    const auto* fault = faultFor(Call::close, fd);
    if (store_faults::armed != nullptr) {
        record("close " + pathOf(fd));
    }
    const int rc = __real_close(fd);
    if (fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return -1;
    }
    return rc;
}

ssize_t __wrap_write(int fd, const void* data, size_t length) {
    if (const auto* fault = faultFor(Call::write, fd); fault != nullptr) {
        if (fault->error != 0) {
            errno = fault->error;
            return -1;
        }
        // A limit of 4000 turns a write of 10000 bytes into one of 4000, and the caller sees a
        // genuine short write.
        if (fault->mostBytes > 0) {
            length = std::min(length, fault->mostBytes);
        }
    }
    return __real_write(fd, data, length);
}

ssize_t __wrap_copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                               size_t length, unsigned flags) {
    if (const auto* fault = faultFor(Call::copyFileRange, out);
        fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return -1;
    }
    return __real_copy_file_range(in, inOffset, out, outOffset, length, flags);
}

int __wrap_linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
    if (const auto* fault = faultFor(Call::linkat, toDir); fault != nullptr) {
        // `before` takes precedence over `error`, and the real call still follows, so it meets
        // whatever `before` left at the target.
        if (fault->before) {
            fault->before(pathAt(toDir, to));
        } else if (fault->error != 0) {
            errno = fault->error;
            return -1;
        }
    }
    record("linkat " + pathAt(fromDir, from) + " " + pathAt(toDir, to));
    return __real_linkat(fromDir, from, toDir, to, flags);
}

int __wrap_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    if (const auto* fault = faultFor(Call::renameat2, toDir); fault != nullptr) {
        // If `before` creates the target, a caller that passed RENAME_NOREPLACE gets a real
        // EEXIST.
        if (fault->before) {
            fault->before(pathAt(toDir, to));
        } else if (fault->error != 0) {
            errno = fault->error;
            return -1;
        }
    }
    record("renameat2 " + pathAt(fromDir, from) + " " + pathAt(toDir, to));
    return __real_renameat2(fromDir, from, toDir, to, flags);
}

int __wrap_mkdirat(int dirFd, const char* name, mode_t mode) {
    if (const auto* fault = faultFor(Call::mkdirat, dirFd); fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return -1;
    }
    return __real_mkdirat(dirFd, name, mode);
}

struct dirent* __wrap_readdir(DIR* dir) {
    if (const auto* fault = faultFor(Call::readdir, ::dirfd(dir));
        fault != nullptr && fault->error != 0) {
        errno = fault->error;
        return nullptr;
    }
    // The caller tells the end of the directory from an error by errno.
    const int errnoBefore = errno;
    struct dirent* entry = __real_readdir(dir);
    store_faults::ScanHook* hook = store_faults::hookFor(dir);
    if (hook == nullptr) {
        return entry;
    }
    if (entry != nullptr && hook->unknownTypes) {
        entry->d_type = DT_UNKNOWN;
    }
    // A null entry with errno changed is a read error, not the end, and leaves the hook waiting.
    if (entry == nullptr && errno == errnoBefore && hook->atEnd) {
        // Once only: the store reads directories again when it looks for
        // a renamed message.
        const std::function<void()> atEnd = std::exchange(hook->atEnd, nullptr);
        // The hook is already cleared here, so a scan made inside it cannot run it again.
        // Resetting errno afterwards keeps the caller from taking the end for an error.
        atEnd();
        errno = errnoBefore;
    }
    return entry;
}

int __wrap_fstat(int fd, struct stat* status) {
    store_faults::Armed* state = store_faults::armed;
    if (state == nullptr ||
        std::none_of(state->frozen.begin(), state->frozen.end(),
                     [fd](const store_faults::Target& target) { return target(fd); })) {
        return __real_fstat(fd, status);
    }
    const std::string path = pathOf(fd);
    // Keyed by path, not descriptor, so a directory opened again still gets its first answer.
    if (const auto seen = state->frozenStatus.find(path); seen != state->frozenStatus.end()) {
        *status = seen->second;
        return 0;
    }
    const int rc = __real_fstat(fd, status);
    // A failed call is not remembered; the next one asks the system again.
    if (rc == 0) {
        state->frozenStatus.emplace(path, *status);
    }
    return rc;
}

}  // extern "C"
