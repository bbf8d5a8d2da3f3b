#include "maildir/open_maildir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <thread>

#include "fileio/failure_text.h"
#include "fileio/rename.h"
#include "maildir/delivery.h"
#include "maildir/filename.h"
#include "maildir/keywords.h"
#include "maildir/quota.h"
#include "maildir/transfer.h"

namespace zu::maildir {

namespace {

// How long one open, whatever it does, looks again for messages whose files
// vanished while the directories keep changing. Mail readers rename files
// when they change flags; a busy one can make several scans in a row miss a
// file. The time is the open's, not each message's: a listing of a mailbox
// that another program keeps emptying must still end soon. Once it is spent,
// a message missing from one more scan is gone.
constexpr long lookAgainForMilliseconds = 2000;
constexpr auto pauseBetweenLooks = std::chrono::milliseconds(1);
// Directory times come from a clock that ticks every few milliseconds and
// runs slightly behind the wall clock: times this much older than a scan
// prove that nothing changed during it when they are the same after it.
constexpr long settledAfterMilliseconds = 50;

long millisecondsBetween(const timespec& from, const timespec& to) noexcept {
    return (to.tv_sec - from.tv_sec) * 1000L + (to.tv_nsec - from.tv_nsec) / 1'000'000L;
}

bool settledForAScan(const DirectoryState& state, const timespec& scanStart) noexcept {
    return millisecondsBetween(state.modified, scanStart) >= settledAfterMilliseconds &&
           millisecondsBetween(state.changed, scanStart) >= settledAfterMilliseconds;
}

fileio::UniqueFd openSubdirectoryOf(int rootFd, Subdir subdir) noexcept {
    return fileio::openAt(rootFd, subdirName(subdir), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

}  // namespace

std::unique_ptr<OpenMaildir> OpenMaildir::open(ListingCache& cache, std::string directory,
                                               std::string& why) {
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(cache, std::move(directory)));
    maildir->snapshot_ = cache.snapshotOf(maildir->directory_, why);
    if (!maildir->snapshot_) {
        return nullptr;
    }
    if (maildir->snapshot_->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        why = "too many messages in " + maildir->directory_;
        return nullptr;
    }
    return maildir;
}

std::unique_ptr<OpenMaildir> OpenMaildir::openForIdentifiers(ListingCache& cache,
                                                             std::string directory,
                                                             std::string& why) {
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(cache, std::move(directory)));
    const std::optional<MaildirState> now = maildirStateAt(maildir->directory_, why);
    if (!now) {
        return nullptr;
    }
    ListingCache::Hint hint = cache.hintFor(maildir->directory_, *now);
    if (!hint.snapshot) {
        return open(cache, std::move(maildir->directory_), why);
    }
    maildir->snapshot_ = std::move(hint.snapshot);
    maildir->exact_ = hint.exact;
    return maildir;
}

std::unique_ptr<OpenMaildir> OpenMaildir::openForNumbers(ListingCache& cache,
                                                         std::string directory, std::string& why) {
    const std::optional<MaildirState> now = maildirStateAt(directory, why);
    if (!now) {
        return nullptr;
    }
    ListingCache::Hint hint = cache.hintFor(directory, *now);
    if (!hint.snapshot || hint.exact ||
        cache.timesShowEveryChange(hint.snapshot->fd(Subdir::fresh))) {
        return open(cache, std::move(directory), why);
    }
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(cache, std::move(directory)));
    maildir->snapshot_ = std::move(hint.snapshot);
    maildir->exact_ = false;
    return maildir;
}

std::unique_ptr<OpenMaildir> OpenMaildir::openForDelivery(ListingCache& cache,
                                                          std::string directory,
                                                          std::string& why) {
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(cache, std::move(directory)));
    const std::string& path = maildir->directory_;
    maildir->root_ = fileio::openAt(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY);
    if (!maildir->root_) {
        why = fileio::failureText("cannot open", path, errno);
        return nullptr;
    }
    // Opening both is the readability check a reading makes.
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        fileio::UniqueFd opened = openSubdirectoryOf(maildir->root_.get(), subdir);
        if (!opened) {
            why = fileio::failureText("cannot open", pathIn(path, subdirName(subdir)), errno);
            return nullptr;
        }
        (subdir == Subdir::fresh ? maildir->fresh_ : maildir->seen_) = std::move(opened);
    }
    return maildir;
}

int OpenMaildir::fd(Subdir subdir) const noexcept {
    if (snapshot_) {
        return snapshot_->fd(subdir);
    }
    return (subdir == Subdir::fresh ? fresh_ : seen_).get();
}

std::int32_t OpenMaildir::count() const noexcept {
    return snapshot_ ? static_cast<std::int32_t>(snapshot_->size()) : 0;
}

const OrderedMessages& OpenMaildir::ordered() const { return snapshot_->ordered(); }

std::optional<std::int32_t> OpenMaildir::find(std::string_view unique) {
    if (!snapshot_) {
        return std::nullopt;
    }
    const std::optional<std::int32_t> found = ordered().index.find(unique);
    if (exact_ || (found && stillWhereRead(*found))) {
        return found;
    }
    // A hint may be older than the message, than its deletion or than its
    // last rename, or than the rename that gave a shared identifier's twin
    // a name of its own: the Maildir is read anew.
    std::string why;
    std::shared_ptr<const Snapshot> reading = cache_->snapshotOf(directory_, why);
    if (!reading) {
        return std::nullopt;
    }
    snapshot_ = std::move(reading);
    exact_ = true;
    learned_.clear();
    return ordered().index.find(unique);
}

std::optional<std::int32_t> OpenMaildir::findNumber(std::int32_t n) {
    if (!snapshot_) {
        return std::nullopt;
    }
    if (exact_ || (holds(n) && stillWhereRead(n))) {
        return holds(n) ? std::optional(n) : std::nullopt;
    }
    std::string why;
    std::shared_ptr<const Snapshot> reading = cache_->snapshotOf(directory_, why);
    if (!reading) {
        return std::nullopt;
    }
    snapshot_ = std::move(reading);
    exact_ = true;
    learned_.clear();
    return holds(n) ? std::optional(n) : std::nullopt;
}

bool OpenMaildir::uniqueShared(std::int32_t n) const {
    return ordered().index.isShared(unique(n));
}

bool OpenMaildir::stillWhereRead(std::int32_t n) const {
    const StoredMessage& read = ordered().messages[static_cast<std::size_t>(n - 1)];
    struct stat status {};
    return ::fstatat(fd(read.subdir), read.fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string_view OpenMaildir::unique(std::int32_t n) const {
    return ordered().messages[static_cast<std::size_t>(n - 1)].unique();
}

const StoredMessage& OpenMaildir::knownLocation(std::int32_t n) const {
    if (const auto found = learned_.find(n);
        found != learned_.end() && !found->second.location.fileName.empty()) {
        return found->second.location;
    }
    return ordered().messages[static_cast<std::size_t>(n - 1)];
}

std::string OpenMaildir::pathOf(const StoredMessage& location) const {
    return pathIn(pathIn(directory_, subdirName(location.subdir)), location.fileName);
}

template <typename Act>
bool OpenMaildir::actOn(std::int32_t n, std::string_view step, Act&& act) {
    // Made now, before anything changes on disk.
    if (!holds(n) || learned_[n].gone) {
        failure_ = "no message " + std::to_string(n) + " in " + directory_;
        return false;
    }
    const auto failGone = [&](const std::string& lost) {
        failure_ = fileio::failureText(step, lost, ENOENT);
        return false;
    };
    for (;;) {
        const StoredMessage& location = knownLocation(n);
        const Try result = act(fd(location.subdir), location.fileName);
        if (result == Try::done) {
            return true;
        }
        const int error = errno;
        if (result == Try::failed) {
            failure_ = fileio::failureText(step, pathOf(location), error);
            return false;
        }
        if (result == Try::notRegular) {
            failure_ = pathOf(location) + " is not a regular file";
            return false;
        }
        if (result == Try::refused) {
            return false;  // failure_ says why
        }
        if (result == Try::nameTaken) {
            failure_ = fileio::failureText(step, pathOf(location), EEXIST);
            return false;
        }
        if (ordered().index.isShared(unique(n))) {
            // Its twin's file must not be taken for its own.
            failure_ = "the identifier " + std::string(unique(n)) + " names two messages in " +
                       directory_;
            return false;
        }
        const std::string lost = pathOf(location);
        if (!lookingSince_) {
            lookingSince_ = cache_->now();
        }
        // Once this open's time for looking again is spent, a message whose
        // file is not where it was last found is gone: no more scans.
        const auto spent = [&] {
            return millisecondsBetween(*lookingSince_, cache_->now()) >= lookAgainForMilliseconds;
        };
        if (spent()) {
            return failGone(lost);
        }
        const Search search = findAgain(n);
        if (search == Search::found) {
            continue;
        }
        if (search == Search::absent || spent()) {
            return failGone(lost);
        }
        std::this_thread::sleep_for(pauseBetweenLooks);
    }
}

// Renames go from new/ to cur/: reading new/ first, a message moved meanwhile
// is then met in cur/. A scan can miss a file that another program renames
// while it runs, so a miss counts only when the directories were settled
// before the scan and are unchanged after it, on a file system whose times
// show every change.
OpenMaildir::Search OpenMaildir::findAgain(std::int32_t n) {
    const std::string_view wanted = unique(n);
    const std::optional<MaildirState> before = maildirState(fd(Subdir::fresh), fd(Subdir::seen));
    const timespec scanStart = cache_->now();
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        std::optional<std::string> name = messageNamed(fd(subdir), wanted);
        if (name && !name->empty()) {
            learned_[n].location = StoredMessage{std::move(*name), subdir};
            return Search::found;
        }
    }
    const std::optional<MaildirState> after = maildirState(fd(Subdir::fresh), fd(Subdir::seen));
    const bool unchanged = before && after && *before == *after &&
                           cache_->timesShowEveryChange(fd(Subdir::fresh)) &&
                           cache_->timesShowEveryChange(fd(Subdir::seen)) &&
                           settledForAScan(before->fresh, scanStart) &&
                           settledForAScan(before->seen, scanStart);
    return unchanged ? Search::absent : Search::unsettled;
}

bool OpenMaildir::status(std::int32_t n, struct stat& status) {
    return actOn(n, "cannot find", [&](int dirFd, const std::string& name) {
        if (::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? Try::vanished : Try::failed;
        }
        if (!S_ISREG(status.st_mode)) {
            return Try::notRegular;
        }
        return Try::done;
    });
}

fileio::UniqueFd OpenMaildir::openMessage(std::int32_t n, struct stat& status) {
    fileio::UniqueFd opened;
    const bool found = actOn(n, "cannot open", [&](int dirFd, const std::string& name) {
        // O_NONBLOCK: what is not a regular file (a named pipe put in the
        // message's place) is refused below instead of waited on. It does
        // not change how a regular file reads.
        opened = fileio::openAt(dirFd, name.c_str(),
                                O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (!opened) {
            return errno == ENOENT ? Try::vanished : Try::failed;
        }
        if (::fstat(opened.get(), &status) != 0) {
            return Try::failed;
        }
        if (!S_ISREG(status.st_mode)) {
            opened.reset();
            return Try::notRegular;
        }
        return Try::done;
    });
    return found ? std::move(opened) : fileio::UniqueFd();
}

bool OpenMaildir::remove(std::int32_t n) {
    Subdir changed = Subdir::fresh;
    off_t size = 0;
    const bool removed = actOn(n, "cannot delete", [&](int dirFd, const std::string& name) {
        // What another program put in the message's place is not the
        // message: it is left alone.
        struct stat status {};
        if (::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? Try::vanished : Try::failed;
        }
        if (!S_ISREG(status.st_mode)) {
            return Try::notRegular;
        }
        if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            return errno == ENOENT ? Try::vanished : Try::failed;
        }
        changed = dirFd == fd(Subdir::fresh) ? Subdir::fresh : Subdir::seen;
        size = status.st_size;
        return Try::done;
    });
    if (removed) {
        (changed == Subdir::fresh ? freshChanged_ : seenChanged_) = true;
        learned_[n].gone = true;
        if (!maildirRoot_.empty()) {
            recordQuotaChange(maildirRoot_, -static_cast<std::int64_t>(size), -1);
        }
    }
    return removed;
}

std::string_view OpenMaildir::fileName(std::int32_t n) const { return knownLocation(n).fileName; }

void OpenMaildir::flush(int dirFd, const std::string& directory, Subdir subdir) noexcept {
    if (fileio::syncFd(dirFd) || !flushFailure_.empty()) {
        return;
    }
    try {
        flushFailure_ =
            fileio::failureText("cannot flush", pathIn(directory, subdirName(subdir)), errno);
    } catch (...) {
        flushFailure_ = "cannot flush a directory";  // fits the string's own room
    }
}

bool OpenMaildir::setFlags(std::int32_t n, std::string_view flags) {
    Subdir from = Subdir::seen;
    std::string renamed;
    const bool set = actOn(n, "cannot rename", [&](int dirFd, const std::string& name) {
        renamed = fileNameWithFlags(uniqueName(name), flags);
        from = dirFd == fd(Subdir::fresh) ? Subdir::fresh : Subdir::seen;
        if (from == Subdir::seen && renamed == name) {
            return Try::done;  // it has those flags already
        }
        if (!fileio::renameNoReplace(dirFd, name.c_str(), fd(Subdir::seen), renamed.c_str())) {
            return errno == ENOENT ? Try::vanished : errno == EEXIST ? Try::nameTaken : Try::failed;
        }
        return Try::done;
    });
    if (!set) {
        return false;
    }
    learned_[n].location = StoredMessage{std::move(renamed), Subdir::seen};
    flush(fd(Subdir::seen), directory_, Subdir::seen);
    if (from == Subdir::fresh) {
        flush(fd(Subdir::fresh), directory_, Subdir::fresh);
    }
    return true;
}

bool OpenMaildir::targetHolds(const OpenMaildir& target, std::string_view unique) {
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        const std::optional<bool> holds = holdsUnique(target.fd(subdir), unique);
        if (!holds) {
            failure_ = fileio::failureText("cannot read", pathIn(target.directory_, subdirName(subdir)),
                                           errno);
            return true;
        }
        if (*holds) {
            failure_ = pathIn(target.directory_, subdirName(subdir)) + " holds a message " +
                       std::string(unique) + " already";
            return true;
        }
    }
    return false;
}

bool OpenMaildir::moveTo(std::int32_t n, const OpenMaildir& target) {
    // One identifier names one message in a folder: another program (an
    // IMAP server's COPY, say) may have put a message of this name there
    // under other flags or in the other subdirectory, where the rename below
    // would not notice it.
    if (!holds(n) || learned_[n].gone) {
        failure_ = "no message " + std::to_string(n) + " in " + directory_;
        return false;
    }
    if (targetHolds(target, unique(n))) {
        return false;
    }
    // Keyword letters travel by their names (see keywords.h).
    std::string why;
    std::optional<KeywordNames> from = KeywordNames::read(directory_, why);
    std::optional<KeywordNames> to = from ? KeywordNames::read(target.directory_, why) : std::nullopt;
    if (!to) {
        failure_ = std::move(why);
        return false;
    }
    Subdir place = Subdir::fresh;
    bool originalLeft = false;
    std::string copied;
    const bool moved = actOn(n, "cannot move", [&](int dirFd, const std::string& name) {
        place = dirFd == fd(Subdir::fresh) ? Subdir::fresh : Subdir::seen;
        const int targetFd = target.fd(place);
        std::optional<std::string> arriving = nameInTarget(name, *from, *to, target.directory_);
        if (!arriving) {
            return Try::refused;
        }
        copied = *arriving;
        if (fileio::renameNoReplace(dirFd, name.c_str(), targetFd, arriving->c_str())) {
            return Try::done;
        }
        if (errno != EXDEV) {
            return errno == ENOENT ? Try::vanished : errno == EEXIST ? Try::nameTaken : Try::failed;
        }
        // Another file system: a durable copy in place first, then the
        // original removed, so that the message is never in neither place.
        const fileio::UniqueFd file =
            fileio::openAt(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (!file) {
            return errno == ENOENT ? Try::vanished : Try::failed;
        }
        switch (copyIntoMaildir(file.get(), target.root_.get(), targetFd, *arriving)) {
        case Transfer::nameTaken:
            return Try::nameTaken;
        case Transfer::failed:
            return Try::failed;
        case Transfer::done:
            break;
        }
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
            return Try::done;
        }
        if (errno == ENOENT) {
            // Renamed meanwhile by another program: the copy stands (a mail
            // reader may already be at work on it), the original is looked
            // for under its new name below.
            originalLeft = true;
            return Try::done;
        }
        // Not removable: the copy goes again, so that the message is not
        // in both places.
        const int error = errno;
        ::unlinkat(targetFd, arriving->c_str(), 0);
        errno = error;
        return Try::failed;
    });
    if (!moved) {
        return false;
    }
    if (originalLeft && !removeOriginal(n)) {
        // Another program moved or deleted the message while it was copied:
        // it was theirs to take, and the copy goes again.
        ::unlinkat(target.fd(place), copied.c_str(), 0);
        flush(target.fd(place), target.directory_, place);
        failure_ = "another program took " + std::string(unique(n)) + " while it was moved";
        return false;
    }
    learned_[n].gone = true;
    flush(target.fd(place), target.directory_, place);
    flush(fd(place), directory_, place);
    return true;
}

std::optional<std::string> OpenMaildir::nameInTarget(const std::string& name,
                                                     const KeywordNames& from, KeywordNames& to,
                                                     const std::string& targetDirectory) {
    const std::string_view flags = flagsOf(name);
    std::string carried;
    std::string missing;
    std::string why;
    if (!carryKeywords(flags, from, to, carried, missing, why)) {
        failure_ = "cannot move " + pathIn(directory_, name) + ": " + why;
        return std::nullopt;
    }
    if (!missing.empty()) {
        if (!addKeywordNames(targetDirectory, missing, to, why) ||
            !carryKeywords(flags, from, to, carried, missing, why) || !missing.empty()) {
            failure_ = "cannot move " + pathIn(directory_, name) + ": " + why;
            return std::nullopt;
        }
    }
    if (carried == flags) {
        return name;  // its name as it is, info part and all
    }
    return fileNameWithFlags(uniqueName(name), normalizedFlags(carried).value_or(carried));
}

bool OpenMaildir::removeOriginal(std::int32_t n) {
    return actOn(n, "cannot remove the moved original", [](int dirFd, const std::string& name) {
        if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
            return Try::done;
        }
        return errno == ENOENT ? Try::vanished : Try::failed;
    });
}

bool OpenMaildir::store(const char* source) {
    // An open for listing has not needed the Maildir directory itself yet.
    if (!root_) {
        root_ = fileio::openAt(AT_FDCWD, directory_.c_str(), O_PATH | O_DIRECTORY);
    }
    sourceRefused_ = false;
    if (!root_) {
        failure_ = fileio::failureText("cannot open", directory_, errno);
        return false;
    }
    off_t stored = 0;
    std::string refusal;
    const auto admit = [&](off_t size) {
        stored = size;
        return maildirRoot_.empty() ||
               admitToQuota(maildirRoot_, size, refusal) == QuotaAdmission::fits;
    };
    switch (deliverCopy(root_.get(), fd(Subdir::fresh), source, admit)) {
    case Delivery::done:
        if (!maildirRoot_.empty()) {
            recordQuotaChange(maildirRoot_, stored, 1);
        }
        return true;
    case Delivery::notAdmitted:
        failure_ = "cannot store " + std::string(source) + ": " + refusal;
        return false;
    case Delivery::sourceRefused:
        sourceRefused_ = true;
        break;
    case Delivery::failed:
        break;
    }
    failure_ = fileio::failureText("cannot store", source, errno);
    return false;
}

bool OpenMaildir::close() noexcept {
    bool flushed = flushFailure_.empty();
    if (!flushed) {
        failure_.swap(flushFailure_);
    }
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        const bool changed = subdir == Subdir::fresh ? freshChanged_ : seenChanged_;
        if (changed && !fileio::syncFd(fd(subdir))) {
            flushed = false;
            try {
                failure_ = fileio::failureText("cannot flush", pathIn(directory_, subdirName(subdir)),
                                               errno);
            } catch (...) {
            }
        }
    }
    freshChanged_ = seenChanged_ = false;
    snapshot_.reset();
    root_.reset();
    fresh_.reset();
    seen_.reset();
    return flushed;
}

}  // namespace zu::maildir
