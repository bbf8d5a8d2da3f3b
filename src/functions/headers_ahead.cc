/*
 * Opens one message's file, reads its header and copies the values found into slots that prepare()
 * must have sized beforehand.
 */
#include "functions/headers_ahead.h"

#include <sys/stat.h>

#include <cstdint>
#include <new>

#include "fileio/unique_fd.h"

namespace zu {

bool HeaderJob::run(const fileio::FileAt& file, Value& values) noexcept {
    fileio::UniqueFd opened;
    struct stat status {};
    if (fileio::openRegularAt(file.directory, file.name, opened, status) !=
        fileio::OpenedAt::opened) {
        return false;
    }
    try {
        if (!reader_.read(opened.get(), static_cast<std::uint64_t>(status.st_size), fields_)) {
            return false;
        }
        // Copied because a value may lie in the reader's buffer, which the next run overwrites; a
        // name not found gives an empty string.
        for (std::size_t distinct = 0; distinct < values.size(); ++distinct) {
            values[distinct].assign(fields_.value(distinct));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace zu
