// Copies a message's file to a path the procedure names.
#pragma once

namespace zu {

// Copies the open regular file `source` to `target`, byte for byte and with
// its permission bits (never setuid, setgid or sticky). The copy is written
// to a temporary file beside the target, flushed, and renamed over the
// target, and the rename is flushed too: an existing target is replaced whole
// or not at all, and on success the copy is on disk. A target that is the
// source file itself, by any path or hard link, fails. On failure no
// temporary file is left behind.
[[nodiscard]] bool copyFileReplacing(int source, const char* target) noexcept;

}  // namespace zu
