// Finding a message by its unique name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "maildir/scan.h"

namespace zu::maildir {

// Where each unique name is among the messages of a reading. A name that
// several messages share (twins that could not be renamed apart) addresses
// none of them.
class UniqueIndex {
public:
    UniqueIndex() = default;
    // `messages` must outlive the index: its names are not copied.
    explicit UniqueIndex(const std::vector<StoredMessage>& messages);

    // The place in `messages` of the one message with this unique name;
    // nothing when no message or several have it.
    [[nodiscard]] std::optional<std::uint32_t> find(std::string_view unique) const;
    [[nodiscard]] bool isShared(std::string_view unique) const;

private:
    static constexpr std::uint32_t shared = UINT32_MAX;
    std::unordered_map<std::string_view, std::uint32_t> slots_;
};

}  // namespace zu::maildir
