// Failure injection for the store's system calls. The fault test executable
// is linked with -Wl,--wrap=<call> for each call below, so every reference to
// it in the executable, the store's static libraries included, reaches a
// wrapper here first. Nothing is changed until a test arms a fault.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace store_faults {

enum class Call { fsync, close, write, copyFileRange, linkat, renameat2, mkdirat, readdir };

// Which calls a fault applies to, by the descriptor the call works on: the
// file for fsync, close and write, the target of copy_file_range, the target
// directory of linkat and renameat2, the parent of mkdirat and the directory
// that readdir reads.
using Target = std::function<bool(int fd)>;

[[nodiscard]] Target anyDescriptor();
// A file directly inside `dir`.
[[nodiscard]] Target fileIn(const std::filesystem::path& dir);
// The directory `dir` itself.
[[nodiscard]] Target directory(const std::filesystem::path& dir);

// linkat and renameat2: what another program does just before the call, given
// the path the call is about to create.
using BeforeCall = std::function<void(const std::string& target)>;

struct Fault {
    Call call;
    Target target;
    int error = 0;             // reported through errno; 0 for no failure
    int skip = 0;              // matching calls let through first
    int times = 1;             // matching calls that fail then; -1 for all
    std::size_t mostBytes = 0;  // write: pass at most this many bytes per call
    BeforeCall before = {};     // linkat, renameat2: run instead of failing
};

// What readdir does for a matching directory: report every entry's type as
// unknown, and run `atEnd` once when the end of the directory is reached, as
// if another program acted just then.
struct ScanHook {
    Target target;
    bool unknownTypes = false;
    std::function<void()> atEnd;
};

// Arms faults and hooks for its lifetime, and records the calls that change
// or flush files ("fsync <path>", "close <path>", "linkat <from> <to>",
// "renameat2 <from> <to>"). fstat of a directory in `frozen` answers what
// its first fstat answered, as a network file system's client may answer
// from attributes it cached.
class Injection {
public:
    explicit Injection(std::vector<Fault> faults = {}, std::vector<ScanHook> hooks = {},
                       std::vector<Target> frozen = {});
    ~Injection();
    Injection(const Injection&) = delete;
    Injection& operator=(const Injection&) = delete;

    // How often the fault at `index` made a call fail or shortened it.
    [[nodiscard]] int injected(std::size_t index) const;
    [[nodiscard]] const std::vector<std::string>& journal() const;
};

}  // namespace store_faults
