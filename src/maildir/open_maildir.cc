#include "maildir/open_maildir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "maildir/delivery.h"
#include "maildir/filename.h"
#include "maildir/listing_cache.h"

namespace zu::maildir {

namespace {

// Another program may rename a file again between our lookups; after this
// many tries the message counts as gone.
constexpr int lookupAttempts = 3;

}  // namespace

std::unique_ptr<OpenMaildir> OpenMaildir::open(std::string directory, Purpose purpose) {
    std::unique_ptr<OpenMaildir> maildir(new OpenMaildir(std::move(directory)));
    if (purpose == Purpose::delivery) {
        // Opening both directories is the same readability check a listing
        // makes; the listing stays empty.
        const bool readable = maildir->directoryFd(Subdir::fresh) >= 0 &&
                              maildir->directoryFd(Subdir::seen) >= 0;
        return readable ? std::move(maildir) : nullptr;
    }
    if (!maildir->readListing() ||
        maildir->listing_.size() >
            static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return nullptr;
    }
    return maildir;
}

// A kept listing is taken when new/ and cur/ are unchanged since it was read
// (which also means they are still readable: a change of permissions
// changes their change time). While the Maildir directory itself is
// unchanged too, the directories kept open with the listing are checked
// without looking them up again. Otherwise the directories are opened and
// read.
bool OpenMaildir::readListing() {
    struct stat status {};
    if (::stat(directory_.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    directories_ = listing_.reuseFrom(directoryStateOf(status));
    if (directories_) {
        return true;
    }
    const std::optional<MaildirState> state =
        maildirStateAt(subdirectoryPath(Subdir::fresh).c_str(),
                       subdirectoryPath(Subdir::seen).c_str());
    if (!state) {
        return false;
    }
    if (listing_.reuse(*state)) {
        return true;
    }
    std::shared_ptr<const MaildirDirectories> directories =
        openMaildirDirectories(directory_.c_str());
    if (!directories || !listing_.read(directories)) {
        return false;
    }
    directories_ = std::move(directories);
    return true;
}

std::string OpenMaildir::subdirectoryPath(Subdir subdir) const {
    std::string path = directory_;
    if (path.back() != '/') {
        path += '/';
    }
    path += subdirName(subdir);
    return path;
}

std::int32_t OpenMaildir::count() const noexcept {
    return static_cast<std::int32_t>(listing_.size());
}

bool OpenMaildir::holds(std::int32_t n) const noexcept { return n >= 1 && n <= count(); }

std::string_view OpenMaildir::unique(std::int32_t n) const {
    return listing_.ordered().messages[static_cast<std::size_t>(n - 1)].unique();
}

int OpenMaildir::openedFd(Subdir subdir) const noexcept {
    if (directories_) {
        return directories_->fd(subdir);
    }
    return (subdir == Subdir::fresh ? fresh_ : seen_).get();
}

int OpenMaildir::directoryFd(Subdir subdir) const noexcept {
    if (const int opened = openedFd(subdir); opened >= 0) {
        return opened;
    }
    fileio::UniqueFd& fd = subdir == Subdir::fresh ? fresh_ : seen_;
    try {
        fd = fileio::openAt(AT_FDCWD, subdirectoryPath(subdir).c_str(), O_RDONLY | O_DIRECTORY);
    } catch (...) {
        return -1;
    }
    return fd.get();
}

const StoredMessage& OpenMaildir::knownLocation(std::int32_t n) const {
    if (const auto found = moved_.find(n); found != moved_.end()) {
        return found->second;
    }
    return listing_.ordered().messages[static_cast<std::size_t>(n - 1)];
}

std::string OpenMaildir::pathOf(const StoredMessage& location) const {
    std::string path = subdirectoryPath(location.subdir);
    path += '/';
    path += location.fileName;
    return path;
}

int OpenMaildir::statMessage(const StoredMessage& location, struct stat& status) const {
    if (const int dirFd = openedFd(location.subdir); dirFd >= 0) {
        return ::fstatat(dirFd, location.fileName.c_str(), &status, AT_SYMLINK_NOFOLLOW);
    }
    // Asking about one file by path needs no open directory.
    return ::lstat(pathOf(location).c_str(), &status);
}

const StoredMessage* OpenMaildir::locate(std::int32_t n, struct stat& status) {
    if (removed_.contains(n)) {
        return nullptr;
    }
    const StoredMessage* location = &knownLocation(n);
    for (int attempt = 0; attempt < lookupAttempts; ++attempt) {
        if (statMessage(*location, status) == 0) {
            return S_ISREG(status.st_mode) ? location : nullptr;
        }
        if (errno != ENOENT) {
            return nullptr;
        }
        // Not found may mean the file was being renamed while the
        // directories were read; the next attempt looks again.
        if (std::optional<StoredMessage> found = findAgain(n)) {
            StoredMessage& moved = moved_[n];
            moved = std::move(*found);
            location = &moved;
        }
    }
    return nullptr;
}

// Messages that share a unique name sit next to each other in delivery
// order; a file that one of them is known at is not another's new place.
bool OpenMaildir::ownedByAnother(std::int32_t n, Subdir subdir, std::string_view name) const {
    const std::string_view wanted = unique(n);
    const auto isThere = [&](std::int32_t k) {
        const StoredMessage& known = knownLocation(k);
        return known.subdir == subdir && known.fileName == name;
    };
    for (std::int32_t k = n - 1; k >= 1 && unique(k) == wanted; --k) {
        if (isThere(k)) {
            return true;
        }
    }
    for (std::int32_t k = n + 1; k <= count() && unique(k) == wanted; ++k) {
        if (isThere(k)) {
            return true;
        }
    }
    return false;
}

std::optional<StoredMessage> OpenMaildir::findAgain(std::int32_t n) {
    const std::string_view wanted = unique(n);
    // Renames go from new/ to cur/: reading new/ first, a message moved
    // meanwhile is then met in cur/.
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        std::optional<std::vector<DirectoryEntry>> entries = readDirectory(directoryFd(subdir));
        if (!entries) {
            continue;
        }
        std::vector<StoredMessage> candidates;
        appendMessages(directoryFd(subdir), subdir, std::move(*entries), candidates);
        for (StoredMessage& candidate : candidates) {
            if (candidate.unique() == wanted &&
                !ownedByAnother(n, subdir, candidate.fileName)) {
                return std::move(candidate);
            }
        }
    }
    return std::nullopt;
}

bool OpenMaildir::remove(std::int32_t n) noexcept {
    try {
        for (int attempt = 0; attempt < lookupAttempts; ++attempt) {
            struct stat status {};
            const StoredMessage* location = locate(n, status);
            if (!location) {
                return false;
            }
            if (::unlinkat(directoryFd(location->subdir), location->fileName.c_str(), 0) == 0) {
                (location->subdir == Subdir::fresh ? freshChanged_ : seenChanged_) = true;
                removed_.insert(n);
                return true;
            }
            if (errno != ENOENT) {
                return false;
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool OpenMaildir::store(const char* source) noexcept {
    if (!root_) {
        root_ = fileio::openAt(AT_FDCWD, directory_.c_str(), O_PATH | O_DIRECTORY);
    }
    const int newFd = directoryFd(Subdir::fresh);
    return root_ && newFd >= 0 && deliverCopy(root_.get(), newFd, source);
}

bool OpenMaildir::close() noexcept {
    bool flushed = true;
    if (freshChanged_ && !fileio::syncFd(openedFd(Subdir::fresh))) {
        flushed = false;
    }
    if (seenChanged_ && !fileio::syncFd(openedFd(Subdir::seen))) {
        flushed = false;
    }
    directories_.reset();
    fresh_.reset();
    seen_.reset();
    root_.reset();
    return flushed;
}

}  // namespace zu::maildir
