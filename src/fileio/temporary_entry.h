// A directory entry that exists only for the length of an operation: removed
// on every way out unless the operation committed it (or renamed it away).
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

namespace zu::fileio {

class TemporaryEntry {
public:
    TemporaryEntry(int directoryFd, std::string name) noexcept
        : directoryFd_(directoryFd), name_(std::move(name)) {}
    TemporaryEntry(const TemporaryEntry&) = delete;
    TemporaryEntry& operator=(const TemporaryEntry&) = delete;
    ~TemporaryEntry() {
        if (!committed_) {
            ::unlinkat(directoryFd_, name_.c_str(), 0);
        }
    }

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    // The entry stays: it was renamed into place.
    void commit() noexcept { committed_ = true; }

private:
    int directoryFd_;
    std::string name_;
    bool committed_ = false;
};

}  // namespace zu::fileio
