#include "maildir/reading.h"

#include "maildir/order.h"

namespace zu::maildir {

Reading::Reading(fileio::UniqueFd fresh, fileio::UniqueFd seen, const MaildirState& state,
                 MaildirEntries entries, std::size_t twins) noexcept
    : fresh_(std::move(fresh)),
      seen_(std::move(seen)),
      state_(state),
      names_(std::move(entries.names)),
      messages_(std::move(entries.messages)),
      twins_(twins) {}

namespace {

// Runs `work` once for all threads. std::call_once prepares thread-local
// state on every call, even once done, and a listing asks for every
// message's number: `done` is looked at first.
template <typename Work>
void once(std::atomic<bool>& done, std::once_flag& flag, Work&& work) {
    if (done.load(std::memory_order_acquire)) {
        return;
    }
    std::call_once(flag, [&] {
        work();
        done.store(true, std::memory_order_release);
    });
}

}  // namespace

const UniqueIndex& Reading::index() const {
    once(indexed_, indexing_, [this] { index_ = UniqueIndex(messages_); });
    return index_;
}

void Reading::order() const {
    once(ordered_, ordering_, [this] {
        slotsInOrder_ = deliveryOrder(messages_);
        numbers_.resize(slotsInOrder_.size());
        for (std::size_t n = 0; n < slotsInOrder_.size(); ++n) {
            numbers_[slotsInOrder_[n]] = static_cast<std::int32_t>(n + 1);
        }
    });
}

std::optional<std::uint32_t> Reading::scanFor(std::string_view unique) const {
    std::optional<std::uint32_t> found;
    for (std::size_t slot = 0; slot < messages_.size(); ++slot) {
        if (messages_[slot].unique() == unique) {
            if (found) {
                return std::nullopt;  // shared: addresses none of them
            }
            found = static_cast<std::uint32_t>(slot);
        }
    }
    return found;
}

std::optional<std::uint32_t> Reading::slotOf(std::string_view unique) const {
    if (!lookedUp_.exchange(true)) {
        return scanFor(unique);
    }
    return index().find(unique);
}

bool Reading::isShared(std::string_view unique) const {
    // Without twins no index is needed to say so: a listing asks this of
    // every message.
    return twins_ > 0 && index().isShared(unique);
}

std::uint32_t Reading::slotNumbered(std::int32_t n) const {
    order();
    return slotsInOrder_[static_cast<std::size_t>(n - 1)];
}

std::int32_t Reading::numberOf(std::uint32_t slot) const {
    order();
    return numbers_[slot];
}

}  // namespace zu::maildir
