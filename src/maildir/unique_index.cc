/*
 * Builds a hash map from unique name to message position in one pass, then answers lookups from
 * it. A name met twice keeps its entry but holds the sentinel, so find gives nothing for it while
 * isShared gives true.
 */
#include "maildir/unique_index.h"

namespace zu::maildir {

UniqueIndex::UniqueIndex(const std::vector<StoredMessage>& messages) {
    slots_.reserve(messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto [at, added] =
            slots_.try_emplace(messages[i].unique(), static_cast<std::uint32_t>(i));
        if (!added) {
            // A third twin lands here too and writes the same value, so neither the order nor the
            // number of duplicates matters.
            at->second = shared;
        }
    }
}

std::optional<std::uint32_t> UniqueIndex::find(std::string_view unique) const {
    const auto found = slots_.find(unique);
    if (found == slots_.end() || found->second == shared) {
        return std::nullopt;
    }
    return found->second;
}

bool UniqueIndex::isShared(std::string_view unique) const {
    const auto found = slots_.find(unique);
    return found != slots_.end() && found->second == shared;
}

}  // namespace zu::maildir
