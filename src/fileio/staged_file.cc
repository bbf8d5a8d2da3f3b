/*
 * Stages a file under a temporary name and commits it with a link or a rename. An object begins in
 * create, is filled and given its attributes through the open descriptor, then goes through flush,
 * which closes that descriptor, before linkInto or renameOver works on names alone. The directory
 * descriptor is borrowed and never closed here, so it must stay open until the object is
 * destroyed. The staged_ flag decides whether the destructor unlinks the temporary name.
 */
#include "fileio/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/paths.h"
#include "fileio/rename.h"

namespace zu::fileio {

namespace {

// A clash needs the same name from a generator made to avoid them; a few
// tries cover a clock that jumps back.
constexpr int nameAttempts = 5;

bool hardLinksRefused(int error) noexcept {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

StagedFile::StagedFile(int dir, std::string dirPath, std::string name, UniqueFd file) noexcept
    : dir_(dir), dirPath_(std::move(dirPath)), name_(std::move(name)), file_(std::move(file)) {}

// Clearing the source's staged_ leaves one object responsible for the name; otherwise destroying
// the moved-from object could unlink a file still in use.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : dir_(other.dir_),
      dirPath_(std::move(other.dirPath_)),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      staged_(std::exchange(other.staged_, false)) {}

StagedFile::~StagedFile() {
    if (staged_) {
        ::unlinkat(dir_, name_.c_str(), 0);
    }
}

std::string StagedFile::path() const { return pathIn(dirPath_, name_); }

Result<StagedFile> StagedFile::create(int dir, std::string_view dirPath,
                                      const std::function<std::string()>& nameFor, mode_t mode) {
    std::string name;
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
        name = nameFor();
        UniqueFd file = openAt(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
        if (file) {
            return StagedFile(dir, std::string(dirPath), std::move(name), std::move(file));
        }
        // Only a taken name is worth another try; with any other error a new name would not help.
        if (errno != EEXIST) {
            break;
        }
    }
    return failedAt("cannot make", pathIn(dirPath, name));
}

Done StagedFile::fillFrom(int source, off_t size) {
    // copyData starts at the current offset, so the source is rewound first.
    if (::lseek(source, 0, SEEK_SET) != 0 || !copyData(source, file_.get(), size)) {
        return failedAt("cannot write", path());
    }
    return {};
}

Done StagedFile::fillWith(std::string_view bytes) {
    if (!writeAll(file_.get(), bytes.data(), bytes.size())) {
        return failedAt("cannot write", path());
    }
    return {};
}

Done StagedFile::setMode(mode_t mode) {
    if (::fchmod(file_.get(), mode) != 0) {
        return failedAt("cannot set the mode of", path());
    }
    return {};
}

Done StagedFile::setTimes(const timespec& accessed, const timespec& modified) {
    const timespec times[2] = {accessed, modified};
    if (::futimens(file_.get(), times) != 0) {
        return failedAt("cannot set the times of", path());
    }
    return {};
}

Done StagedFile::flush() {
    if (!syncFd(file_.get())) {
        return failedAt("cannot flush", path());
    }
    // Once closed, file_ holds -1, so filling or setting attributes must come before this.
    if (!file_.close()) {
        return failedAt("cannot close", path());
    }
    return {};
}

Done StagedFile::linkInto(int toDir, std::string_view toDirPath, const std::string& name) {
    // EEXIST is not among the refusals that lead to the rename, so a taken name fails at once.
    if (::linkat(dir_, name_.c_str(), toDir, name.c_str(), 0) != 0 &&
        (!hardLinksRefused(errno) ||
         !renameNoReplace(dir_, name_.c_str(), toDir, name.c_str()))) {
        return failedAt("cannot put in place", pathIn(toDirPath, name));
    }
    if (!syncFd(toDir)) {
        // The failure is built before the unlink, which could overwrite errno.
        Failure failure = failedAt("cannot flush", toDirPath);
        ::unlinkat(toDir, name.c_str(), 0);
        return failure;
    }
    return {};
}

Done StagedFile::renameOver(int toDir, std::string_view toDirPath, const std::string& name) {
    if (::renameat(dir_, name_.c_str(), toDir, name.c_str()) != 0) {
        return failedAt("cannot put in place", pathIn(toDirPath, name));
    }
    // The rename has used up the temporary name, so this is cleared even if the directory flush
    // below fails; the file then stays under its new name.
    staged_ = false;
    if (!syncFd(toDir)) {
        return failedAt("cannot flush", toDirPath);
    }
    return {};
}

}  // namespace zu::fileio
