// Finding a message's file where it is now: the file its reading found, or,
// when another program renamed it since, the file of the same unique name;
// and the two lookups that only read it, its status and its open file.
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "fileio/paths.h"
#include "fileio/regular_file.h"
#include "maildir/open_maildir.h"

namespace zu::maildir {

namespace {

// How long one open, whatever it does, looks again for messages whose files
// vanished while the directories keep changing. Mail readers rename files
// when they change flags; a busy one can make several scans in a row miss a
// file. The time is the open's, not each message's: a listing of a mailbox
// that another program keeps emptying must still end soon. Once it is spent,
// a message missing from one more scan is gone.
constexpr long lookAgainForMilliseconds = 2000;

}  // namespace

fileio::Done OpenMaildir::actOn(Located message, std::string_view step, Act act) {
    // Looked up, not made: a listing asks this of every message, and a
    // change makes its entry itself before it changes anything on disk.
    if (const auto learned = learned_.find(keyOf(message));
        learned != learned_.end() && learned->second.gone) {
        return fileio::refused(pathOf(knownLocation(message)), "was removed or moved away by this call");
    }
    const Reading& read = reading(message);
    const auto failGone = [&](const std::string& lost) -> fileio::Done {
        return fileio::failedWith(step, lost, ENOENT);
    };
    for (;;) {
        const StoredMessage location = knownLocation(message);
        const Attempt attempt = act(read.fd(location.subdir()), location);
        switch (attempt.kind) {
        case Attempt::Kind::done:
            return {};
        case Attempt::Kind::failed:
            return fileio::failedWith(step, pathOf(location), attempt.error);
        case Attempt::Kind::notRegular:
            return fileio::refused(pathOf(location), "is not a regular file");
        case Attempt::Kind::nameTaken:
            return fileio::failedWith(step, pathOf(location), EEXIST);
        case Attempt::Kind::refused:
            return fileio::refused(pathOf(location), "cannot be moved");
        case Attempt::Kind::vanished:
            break;
        }
        if (read.isShared(unique(message))) {
            // Its twin's file must not be taken for its own.
            return fileio::refused(directory_, "holds two messages of the identifier " +
                                                   std::string(unique(message)));
        }
        const std::string lost = pathOf(location);
        if (!lookingSince_) {
            lookingSince_ = environment_->now();
        }
        // Once this open's time for looking again is spent, a message whose
        // file is not where it was last found is gone: no more scans.
        const auto spent = [&] {
            return millisecondsBetween(*lookingSince_, environment_->now()) >= lookAgainForMilliseconds;
        };
        if (spent()) {
            return failGone(lost);
        }
        const Search search = findAgain(message);
        if (search == Search::found) {
            continue;
        }
        if (search == Search::absent || spent()) {
            return failGone(lost);
        }
        environment_->pause();
    }
}

// Renames go from new/ to cur/: reading new/ first, a message moved meanwhile
// is then met in cur/. A scan can miss a file that another program renames
// while it runs, so a miss counts only when the directories were settled
// before the scan and are unchanged after it, on a file system whose times
// show every change (see Environment::settled).
OpenMaildir::Search OpenMaildir::findAgain(Located message) {
    const Reading& read = reading(message);
    const std::string_view wanted = unique(message);
    const int newFd = read.fd(Subdir::fresh);
    const int curFd = read.fd(Subdir::seen);
    const std::optional<MaildirState> before = maildirState(newFd, curFd);
    const timespec scanStart = environment_->now();
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        std::optional<std::string> name = messageNamed(read.fd(subdir), wanted);
        if (name && !name->empty()) {
            learned_[keyOf(message)].movedTo(std::move(*name), subdir);
            return Search::found;
        }
    }
    const std::optional<MaildirState> after = maildirState(newFd, curFd);
    const bool unchanged = before && after && *before == *after &&
                           environment_->timesShowEveryChange(newFd) &&
                           environment_->timesShowEveryChange(curFd) &&
                           environment_->settled(*before, scanStart);
    return unchanged ? Search::absent : Search::unsettled;
}

fileio::Result<struct stat> OpenMaildir::status(Located message) {
    struct stat status {};
    fileio::Done found = actOn(message, "cannot find", [&](int dirFd, const StoredMessage& file) {
        switch (fileio::regularStatusAt(dirFd, file.fileNameZ(), status)) {
        case fileio::StatusAt::regular:
            break;
        case fileio::StatusAt::failed:
            return Attempt::failedNow();
        case fileio::StatusAt::notRegular:
            return Attempt{Attempt::Kind::notRegular};
        }
        return Attempt::done();
    });
    if (!found) {
        return std::move(found).failure();
    }
    return status;
}

fileio::Result<OpenedFile> OpenMaildir::openMessage(Located message) {
    OpenedFile opened;
    fileio::Done found = actOn(message, "cannot open", [&](int dirFd, const StoredMessage& file) {
        switch (fileio::openRegularAt(dirFd, file.fileNameZ(), opened.file, opened.status)) {
        case fileio::OpenedAt::opened:
            break;
        case fileio::OpenedAt::openFailed:
            return Attempt::failedNow();
        case fileio::OpenedAt::statusFailed:
            return Attempt::failedNow(false);
        case fileio::OpenedAt::notRegular:
            return Attempt{Attempt::Kind::notRegular};
        }
        return Attempt::done();
    });
    if (!found) {
        return std::move(found).failure();
    }
    return opened;
}

}  // namespace zu::maildir
