// Delivery order: the order in which messages are numbered.
#pragma once

#include <cstdint>
#include <vector>

#include "maildir/scan.h"

namespace zu::maildir {

// The messages in delivery order, as indexes into `messages`: message n is
// messages[order[n - 1]]. Messages that share a unique name stay next to
// each other, new/ first. The same names get the same order whatever order
// they come in.
[[nodiscard]] std::vector<std::uint32_t> deliveryOrder(const std::vector<StoredMessage>& messages);

}  // namespace zu::maildir
