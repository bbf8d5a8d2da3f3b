// Copies a message's file to a path the procedure names.
#pragma once

#include <cstdint>
#include <string_view>

#include "fileio/failure.h"

namespace zu {

// Copies the open regular file `source` (of `size` bytes when it was opened)
// to `target`, byte for byte and with its permission bits (never setuid,
// setgid or sticky), as a staged file beside the target renamed over it (see
// fileio/staged_file.h): an existing target is replaced whole or not at
// all, and on success the copy is on disk. A target that is the source file
// itself, by any path or hard link, or that is neither a regular file nor a
// symbolic link, fails and is left alone; so does a copy that ends before
// `size`.
[[nodiscard]] fileio::Done copyFileReplacing(int source, std::int64_t size, std::string_view target);

}  // namespace zu
