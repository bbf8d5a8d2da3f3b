// Opening a file that must be a regular file, for reading.
#pragma once

#include <sys/stat.h>

#include "fileio/failure.h"
#include "fileio/unique_fd.h"

namespace zu::fileio {

// Opens `path` for reading when it is a regular file, or a symbolic link to
// one. A named pipe or device is refused at once rather than waited on.
// `status` receives the file's status when given.
[[nodiscard]] Result<UniqueFd> openRegularFile(const char* path, struct stat* status = nullptr);

// Opens a file that the mail store keeps beside the mail (a keyword list, a
// quota file) when it is a regular file: a symbolic link in its place is
// refused, not followed. An empty descriptor when there is no such file.
// `status` as above.
[[nodiscard]] Result<UniqueFd> openStoreFileIfThere(const char* path,
                                                    struct stat* status = nullptr);

// A file named in a directory held open: the directory's descriptor and the
// NUL-terminated name in it.
struct FileAt {
    int directory = -1;
    const char* name = nullptr;
};

// What opening a message file in a directory held open came to.
enum class OpenedAt { opened, openFailed, statusFailed, notRegular };

// Opens `name` in the directory `dirFd` for reading when it is a regular
// file: a symbolic link in its place is not followed, and a named pipe is
// refused rather than waited on. On openFailed and statusFailed errno is
// the failed call's; on anything but opened `file` is left empty. Takes no
// memory, so any thread may call it.
[[nodiscard]] OpenedAt openRegularAt(int dirFd, const char* name, UniqueFd& file,
                                     struct stat& status) noexcept;

// What asking the status of a message file in a directory held open came to.
enum class StatusAt { regular, failed, notRegular };

// The status of `name` in the directory `dirFd`, a symbolic link in its
// place not followed. On failed errno is the failed call's. Takes no
// memory, so any thread may call it.
[[nodiscard]] StatusAt regularStatusAt(int dirFd, const char* name, struct stat& status) noexcept;

}  // namespace zu::fileio
