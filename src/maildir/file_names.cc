#include "maildir/file_names.h"

#include <algorithm>
#include <cstring>

namespace zu::maildir {

namespace {

// Blocks grow from a size that suits a folder of a few messages to one that
// stays below the allocator's threshold for mapping memory of its own.
constexpr std::size_t firstBlock = 1024;
constexpr std::size_t largestBlock = 64 * 1024;

}  // namespace

std::string_view FileNames::keep(std::string_view name) {
    const std::size_t needed = name.size() + 1;
    if (needed > left_) {
        nextBlock_ = std::clamp(nextBlock_ * 2, firstBlock, largestBlock);
        const std::size_t size = std::max(nextBlock_, needed);
        // Not zeroed: a block's pages are touched only as names fill them.
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        free_ = blocks_.back().get();
        left_ = size;
    }
    char* const kept = free_;
    if (!name.empty()) {
        std::memcpy(kept, name.data(), name.size());
    }
    kept[name.size()] = '\0';
    free_ += needed;
    left_ -= needed;
    return {kept, name.size()};
}

}  // namespace zu::maildir
