// One reading of a Maildir: new/ and cur/ held open, their state before the
// reading, and the messages found. Shared between opens and threads: nothing
// in it changes once it is made, but what is worked out from its messages on
// first use, once for all (their delivery order for numbers, the index of
// their unique names for lookups), so that a count needs neither and a
// lookup by identifier needs no order. The first lookup in a reading goes
// through the messages once instead: a procedure that asks for one
// identifier pays about what a count costs, and the index is built when a
// second lookup shows that more are coming.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "fileio/unique_fd.h"
#include "maildir/environment.h"
#include "maildir/scan.h"
#include "maildir/unique_index.h"

namespace zu::maildir {

class Reading {
public:
    // `twins`: how many of the messages share a unique name with another
    // (see twins.h).
    Reading(fileio::UniqueFd fresh, fileio::UniqueFd seen, const MaildirState& state,
            MaildirEntries entries, std::size_t twins) noexcept;
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

    [[nodiscard]] int fd(Subdir subdir) const noexcept {
        return subdir == Subdir::fresh ? fresh_.get() : seen_.get();
    }
    [[nodiscard]] const MaildirState& state() const noexcept { return state_; }
    [[nodiscard]] std::int32_t count() const noexcept {
        return static_cast<std::int32_t>(messages_.size());
    }
    [[nodiscard]] const std::vector<StoredMessage>& messages() const noexcept { return messages_; }
    // Whether messages share a unique name, and no open has tried yet to
    // give them names of their own (see OpenMaildir::separateTwins): a
    // reading asks that once.
    [[nodiscard]] bool twinsToSeparate() const noexcept {
        return twins_ > 0 && !twinsTried_.exchange(true);
    }

    // A message by its place in the reading (not its number).
    [[nodiscard]] const StoredMessage& at(std::uint32_t slot) const { return messages_[slot]; }
    // The place of the one message with this unique name; nothing when none
    // or several have it.
    [[nodiscard]] std::optional<std::uint32_t> slotOf(std::string_view unique) const;
    [[nodiscard]] bool isShared(std::string_view unique) const;
    // Whether any unique name is shared: without twins, isShared is false
    // for every name.
    [[nodiscard]] bool hasTwins() const noexcept { return twins_ > 0; }
    // The place of message n, 1 <= n <= count(), in delivery order.
    [[nodiscard]] std::uint32_t slotNumbered(std::int32_t n) const;
    // The number of the message at `slot`.
    [[nodiscard]] std::int32_t numberOf(std::uint32_t slot) const;

private:
    [[nodiscard]] const UniqueIndex& index() const;
    [[nodiscard]] std::optional<std::uint32_t> scanFor(std::string_view unique) const;
    void order() const;

    const fileio::UniqueFd fresh_;
    const fileio::UniqueFd seen_;
    const MaildirState state_;
    // The messages point into names_.
    const FileNames names_;
    const std::vector<StoredMessage> messages_;
    const std::size_t twins_;
    mutable std::atomic<bool> twinsTried_{false};
    mutable std::atomic<bool> lookedUp_{false};
    mutable std::atomic<bool> indexed_{false};
    mutable std::once_flag indexing_;
    mutable UniqueIndex index_;
    mutable std::atomic<bool> ordered_{false};
    mutable std::once_flag ordering_;
    mutable std::vector<std::uint32_t> slotsInOrder_;
    mutable std::vector<std::int32_t> numbers_;
};

}  // namespace zu::maildir
