#include "maildir/open_maildir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "fileio/paths.h"
#include "maildir/twins.h"

namespace zu::maildir {

OpenMaildir::Attempt OpenMaildir::Attempt::failedNow(bool vanishes) noexcept {
    const int error = errno;
    return {vanishes && error == ENOENT ? Kind::vanished : Kind::failed, error};
}

fileio::Result<std::unique_ptr<OpenMaildir>> OpenMaildir::openListing(ListingCache& cache,
                                                                      std::string directory) {
    return openListingAt(cache, std::move(directory), nullptr);
}

// openListing, for the openings that have just taken the state of new/ and
// cur/ (`now`) for a hint: a call then looks them up once.
fileio::Result<std::unique_ptr<OpenMaildir>> OpenMaildir::openListingAt(ListingCache& cache,
                                                                        std::string directory,
                                                                        const MaildirState* now) {
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(cache, std::move(directory)));
    fileio::Result<std::shared_ptr<const Reading>> reading =
        now ? cache.readingOf(maildir->directory_, *now) : cache.readingOf(maildir->directory_);
    if (!reading) {
        return std::move(reading).failure();
    }
    if ((*reading)->count() == std::numeric_limits<std::int32_t>::max()) {
        return fileio::refused(maildir->directory_, "holds too many messages");
    }
    maildir->readings_.push_back(std::move(*reading));
    return maildir;
}

fileio::Result<std::unique_ptr<OpenMaildir>> OpenMaildir::openForNumbers(ListingCache& cache,
                                                                         std::string directory) {
    fileio::Result<MaildirState> now = maildirStateAt(directory);
    if (!now) {
        return std::move(now).failure();
    }
    ListingCache::Hint hint = cache.hintFor(directory, *now);
    // Only where no reading is ever trusted: elsewhere numbers come from a
    // reading of the directories as they are now.
    if (!hint.reading || hint.exact ||
        cache.environment().timesShowEveryChange(hint.reading->fd(Subdir::fresh))) {
        return openListingAt(cache, std::move(directory), &*now);
    }
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(cache, std::move(directory)));
    maildir->readings_.push_back(std::move(hint.reading));
    maildir->exact_ = false;
    return maildir;
}

fileio::Result<std::unique_ptr<OpenMaildir>> OpenMaildir::openForIdentifiers(
    ListingCache& cache, std::string directory) {
    fileio::Result<MaildirState> now = maildirStateAt(directory);
    if (!now) {
        return std::move(now).failure();
    }
    ListingCache::Hint hint = cache.hintFor(directory, *now);
    if (!hint.reading) {
        return openListingAt(cache, std::move(directory), &*now);
    }
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(cache, std::move(directory)));
    maildir->readings_.push_back(std::move(hint.reading));
    maildir->exact_ = hint.exact;
    return maildir;
}

fileio::Result<std::unique_ptr<OpenMaildir>> OpenMaildir::openForDelivery(ListingCache& cache,
                                                                          std::string directory) {
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(cache, std::move(directory)));
    const std::string& path = maildir->directory_;
    maildir->root_ = fileio::openAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
    if (!maildir->root_) {
        return fileio::failedAt("cannot open", path);
    }
    // Opening both is the check for readable new/ and cur/ a reading makes.
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        fileio::UniqueFd opened = fileio::openAt(maildir->root_.get(), subdirName(subdir),
                                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!opened) {
            return fileio::failedAt("cannot open", fileio::pathIn(path, subdirName(subdir)));
        }
        (subdir == Subdir::fresh ? maildir->fresh_ : maildir->seen_) = std::move(opened);
    }
    return maildir;
}

OpenMaildir::~OpenMaildir() { flushChanged(); }

int OpenMaildir::fd(Subdir subdir) const noexcept {
    if (!readings_.empty()) {
        return readings_.back()->fd(subdir);
    }
    return (subdir == Subdir::fresh ? fresh_ : seen_).get();
}

std::int32_t OpenMaildir::count() const noexcept {
    return readings_.empty() ? 0 : readings_.front()->count();
}

// An explicit step before the first message is found: twins (files that
// share a unique name) are given names of their own, so that an identifier
// reaches one message; the Maildir is then read anew, so that numbers and
// identifiers follow the new names. Once per reading.
void OpenMaildir::separateTwins() {
    const Reading& latest = *readings_.back();
    if (!latest.twinsToSeparate()) {
        return;
    }
    // The copy's entries point into the reading's names; the names twins
    // are given are kept with the copy.
    MaildirEntries entries{FileNames(), latest.messages()};
    const SharedNames shared = resolveSharedNames(latest.fd(Subdir::fresh),
                                                  latest.fd(Subdir::seen), entries,
                                                  /*renameTwins=*/true);
    if (shared.renamed > 0) {
        static_cast<void>(readAnew());
    }
}

std::optional<Located> OpenMaildir::findNumber(std::int32_t n) {
    if (readings_.empty()) {
        return std::nullopt;
    }
    separateTwins();
    const auto numbered = [&]() -> std::optional<Located> {
        const Reading& latest = *readings_.back();
        if (n < 1 || n > latest.count()) {
            return std::nullopt;
        }
        return Located{static_cast<std::uint32_t>(readings_.size() - 1), latest.slotNumbered(n)};
    };
    const std::optional<Located> found = numbered();
    if (exact_ || (found && stillWhereRead(*found))) {
        return found;
    }
    // The hint's n-th message has gone or moved: numbers come from the
    // directories as they are now.
    if (!readAnew()) {
        return std::nullopt;
    }
    return numbered();
}

std::optional<Located> OpenMaildir::findUnique(std::string_view unique) {
    if (readings_.empty()) {
        return std::nullopt;
    }
    separateTwins();
    const Reading& latest = *readings_.back();
    const std::optional<std::uint32_t> slot = latest.slotOf(unique);
    const std::optional<Located> found =
        slot ? std::optional(Located{static_cast<std::uint32_t>(readings_.size() - 1), *slot})
             : std::nullopt;
    if (exact_ || (found && stillWhereRead(*found))) {
        return found;
    }
    // A hint may be older than the message, than its deletion or its last
    // rename, or than the rename that gave a shared identifier's twin a name
    // of its own: the Maildir is read anew.
    if (!readAnew()) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> fresh = readings_.back()->slotOf(unique);
    return fresh ? std::optional(Located{static_cast<std::uint32_t>(readings_.size() - 1), *fresh})
                 : std::nullopt;
}

// Adds a fresh reading, kept beside the earlier ones.
fileio::Done OpenMaildir::readAnew() {
    fileio::Result<std::shared_ptr<const Reading>> reading = cache_->readingOf(directory_);
    if (!reading) {
        return std::move(reading).failure();
    }
    readings_.push_back(std::move(*reading));
    exact_ = true;
    return {};
}

bool OpenMaildir::stillWhereRead(Located message) const {
    const StoredMessage& read = reading(message).at(message.slot);
    struct stat status {};
    return ::fstatat(reading(message).fd(read.subdir()), read.fileNameZ(), &status,
                     AT_SYMLINK_NOFOLLOW) == 0;
}

std::string_view OpenMaildir::unique(Located message) const {
    return reading(message).at(message.slot).unique();
}

std::int32_t OpenMaildir::numberOf(Located message) const {
    return reading(message).numberOf(message.slot);
}

bool OpenMaildir::uniqueShared(Located message) const {
    const Reading& read = reading(message);
    return read.hasTwins() && read.isShared(unique(message));
}

std::string_view OpenMaildir::fileName(Located message) const {
    // The entry made here points at names the open or its reading keeps.
    return knownLocation(message).fileName();
}

std::optional<fileio::FileAt> OpenMaildir::lastFoundAt(Located message) const {
    if (const auto learned = learned_.find(keyOf(message));
        learned != learned_.end() && learned->second.gone) {
        return std::nullopt;
    }
    // The name lies in the reading's names or in the learned entry, neither
    // of which moves while the open lives.
    const StoredMessage location = knownLocation(message);
    return fileio::FileAt{reading(message).fd(location.subdir()), location.fileNameZ()};
}

StoredMessage OpenMaildir::knownLocation(Located message) const {
    // Most opens learn nothing: a listing asks this of every message.
    if (learned_.empty()) {
        return reading(message).at(message.slot);
    }
    if (const auto found = learned_.find(keyOf(message));
        found != learned_.end() && !found->second.fileName.empty()) {
        return StoredMessage(found->second.fileName, found->second.subdir);
    }
    return reading(message).at(message.slot);
}

std::string OpenMaildir::pathOf(const StoredMessage& location) const {
    return fileio::pathIn(fileio::pathIn(directory_, subdirName(location.subdir())),
                          location.fileName());
}

void OpenMaildir::flush(int dirFd, bool target, Subdir subdir) noexcept {
    if (fileio::syncFd(dirFd) || failedFlush_.failed) {
        return;
    }
    failedFlush_.failed = true;
    failedFlush_.target = target;
    failedFlush_.subdir = subdir;
    failedFlush_.error = errno;
}

void OpenMaildir::flushChanged() noexcept {
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        const bool changed = subdir == Subdir::fresh ? freshChanged_ : seenChanged_;
        if (changed) {
            flush(fd(subdir), false, subdir);
        }
    }
    freshChanged_ = seenChanged_ = false;
}

fileio::Done OpenMaildir::flushChangedNow() {
    std::optional<Subdir> failed;
    int error = 0;
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        const bool changed = subdir == Subdir::fresh ? freshChanged_ : seenChanged_;
        if (changed && !fileio::syncFd(fd(subdir)) && !failed) {
            failed = subdir;
            error = errno;
        }
    }
    freshChanged_ = seenChanged_ = false;
    if (failed) {
        return fileio::failedWith("cannot flush", fileio::pathIn(directory_, subdirName(*failed)),
                                  error);
    }
    return {};
}

fileio::Done OpenMaildir::close() {
    flushChanged();
    readings_.clear();
    root_.reset();
    fresh_.reset();
    seen_.reset();
    if (!failedFlush_.failed) {
        return {};
    }
    const FailedFlush failed = failedFlush_;
    failedFlush_ = {};
    const std::string& directory = failed.target ? failed.targetDirectory : directory_;
    return fileio::failedWith("cannot flush", fileio::pathIn(directory, subdirName(failed.subdir)),
                              failed.error);
}

}  // namespace zu::maildir
