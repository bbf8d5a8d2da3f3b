// A file made under a temporary name, then committed whole.
//
// Every file the package writes goes this way, so that no reader ever sees
// it half written and a reported success survives a crash: the file is
// created exclusively under a temporary name (in a Maildir's tmp/, or beside
// the target), filled, given its mode and times, flushed, then committed by
// a link that never replaces anything or by a rename over the target, and
// the directory it was committed into is flushed. On every way out short of
// a commit, the temporary name is removed again; after a link the temporary
// name goes as well, the file staying under its new one.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <functional>
#include <string>
#include <string_view>

#include "fileio/failure.h"
#include "fileio/unique_fd.h"

namespace zu::fileio {

class StagedFile {
public:
    // Creates a file exclusively in the directory `dir` (whose path is
    // `dirPath`, for the words of a failure) under a name `nameFor` gives,
    // asking again when one is taken, a few times at most.
    [[nodiscard]] static Result<StagedFile> create(int dir, std::string_view dirPath,
                                                   const std::function<std::string()>& nameFor,
                                                   mode_t mode = 0600);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&&) = delete;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    [[nodiscard]] const std::string& name() const noexcept { return name_; }
    [[nodiscard]] std::string path() const;

    // Copies the open file `source` from its start to its end; data that
    // ends before `size` (its size when it was opened) is a failure (EIO),
    // since some file systems answer a failed read with an early end.
    [[nodiscard]] Done fillFrom(int source, off_t size);
    [[nodiscard]] Done fillWith(std::string_view bytes);
    [[nodiscard]] Done setMode(mode_t mode);
    [[nodiscard]] Done setTimes(const timespec& accessed, const timespec& modified);
    // Flushes the file to disk and closes it; a commit needs it first.
    [[nodiscard]] Done flush();

    // Commits the file under `name` in the directory `toDir` (at `toDirPath`)
    // by a link, which never replaces anything: EEXIST when the name is
    // taken. The directory is flushed; when that fails, the new name goes
    // again, since a crash could undo it.
    [[nodiscard]] Done linkInto(int toDir, std::string_view toDirPath, const std::string& name);
    // Commits the file by a rename over `name` in `toDir`, which replaces
    // whatever is there whole, then flushes the directory.
    [[nodiscard]] Done renameOver(int toDir, std::string_view toDirPath, const std::string& name);

private:
    StagedFile(int dir, std::string dirPath, std::string name, UniqueFd file) noexcept;

    int dir_;
    std::string dirPath_;
    std::string name_;
    UniqueFd file_;
    bool staged_ = true;  // the temporary name is there to remove
};

}  // namespace zu::fileio
