// Renames that never replace what is at the target.
//
// renameat2(RENAME_NOREPLACE) is one step where the file system takes the
// flag. Network file systems often do not (FUSE mounts such as GlusterFS and
// sshfs answer EINVAL): there a file gets a hard link under its new name,
// which never replaces anything either, and then loses its old name; when
// the old name has gone by then (another program renamed or moved the file
// meanwhile), the new name goes again and the rename fails with ENOENT, so
// that of two renames of one file only one succeeds. A crash between the two
// steps leaves two names of one file, which readers of a Maildir count as
// one message. Where hard links are refused too, a plain rename
// follows a look that finds nothing at the target: a program that puts
// something there between the two could lose it, the least risk such a file
// system allows.
#pragma once

namespace zu::fileio {

// Renames the file `from` in the directory `fromDir` to `to` in `toDir`;
// false with errno set on failure, EEXIST when something is at the target.
[[nodiscard]] bool renameNoReplace(int fromDir, const char* from, int toDir, const char* to) noexcept;

// The same for a directory, which has no hard links: the look, then the
// rename, where the flag is refused.
[[nodiscard]] bool renameDirectoryNoReplace(int fromDir, const char* from, int toDir,
                                            const char* to) noexcept;

}  // namespace zu::fileio
