// Copies a message's file to a path the procedure names.
#pragma once

#include <string>

namespace zu {

// Copies the open regular file `source` to `target`, byte for byte and with
// its permission bits (never setuid, setgid or sticky). The copy is written
// to a temporary file beside the target, flushed, and renamed over the
// target, and the rename is flushed too: an existing target is replaced whole
// or not at all, and on success the copy is on disk. A target that is the
// source file itself, by any path or hard link, or that is neither a regular
// file nor a symbolic link, fails and is left alone; so does a copy that ends
// before the source's size. On failure no temporary file is left behind, and
// `why` says what failed.
[[nodiscard]] bool copyFileReplacing(int source, const char* target, std::string& why) noexcept;

}  // namespace zu
