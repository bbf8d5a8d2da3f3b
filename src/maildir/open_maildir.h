// An open Maildir: the listing taken at open (put in delivery order only when
// a message is first asked for by number, so that counting needs no
// sorting), its directories (kept open with a kept listing, so that reusing
// it needs no path lookup beyond the Maildir's own), and what this open has
// learned or changed since.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "fileio/unique_fd.h"
#include "maildir/listing.h"
#include "maildir/listing_cache.h"

namespace zu::maildir {

class OpenMaildir {
public:
    enum class Purpose { listing, delivery };

    // Opens the Maildir directory, which must hold readable new/ and cur/,
    // and lists it; opened for delivery it is checked alike but not listed
    // and holds no messages. Nothing when that fails. Creates nothing.
    [[nodiscard]] static std::unique_ptr<OpenMaildir> open(std::string directory,
                                                           Purpose purpose = Purpose::listing);

    [[nodiscard]] std::int32_t count() const noexcept;
    [[nodiscard]] bool holds(std::int32_t n) const noexcept;
    [[nodiscard]] std::string_view unique(std::int32_t n) const;

    // Where message n's regular file is now, with its status; nothing when
    // it has gone or this open removed it. A file that another program
    // renamed (flags changed, moved from new/ to cur/) is found again by its
    // unique name.
    // The result stays valid while this open lasts.
    [[nodiscard]] const StoredMessage* locate(std::int32_t n, struct stat& status);
    // The last place message n was known to be.
    [[nodiscard]] const StoredMessage& knownLocation(std::int32_t n) const;
    [[nodiscard]] std::string pathOf(const StoredMessage& location) const;

    [[nodiscard]] bool remove(std::int32_t n) noexcept;
    [[nodiscard]] bool store(const char* source) noexcept;
    [[nodiscard]] bool close() noexcept;

    // The open new/ or cur/ directory; -1 when it cannot be opened.
    [[nodiscard]] int directoryFd(Subdir subdir) const noexcept;

private:
    explicit OpenMaildir(std::string directory) : directory_(std::move(directory)) {}

    [[nodiscard]] std::string subdirectoryPath(Subdir subdir) const;
    [[nodiscard]] bool readListing();
    // The directory's descriptor when it is open already, else -1.
    [[nodiscard]] int openedFd(Subdir subdir) const noexcept;
    // lstat() of the message's file.
    [[nodiscard]] int statMessage(const StoredMessage& location, struct stat& status) const;

    [[nodiscard]] std::optional<StoredMessage> findAgain(std::int32_t n);
    [[nodiscard]] bool ownedByAnother(std::int32_t n, Subdir subdir, std::string_view name) const;

    std::string directory_;
    mutable fileio::UniqueFd root_;
    // new/ and cur/ as read, or as kept with the listing reused...
    std::shared_ptr<const MaildirDirectories> directories_;
    // ... or, when a listing was reused without them, opened on demand.
    mutable fileio::UniqueFd fresh_;
    mutable fileio::UniqueFd seen_;
    mutable OpenListing listing_{processListingCache()};
    std::unordered_map<std::int32_t, StoredMessage> moved_;
    // A removed message stays gone: looked for again by its unique name, it
    // would take over the file of a twin in the other directory.
    std::unordered_set<std::int32_t> removed_;
    bool freshChanged_ = false;
    bool seenChanged_ = false;
};

}  // namespace zu::maildir
