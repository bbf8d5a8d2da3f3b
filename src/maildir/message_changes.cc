// What an open changes: removing a message's file, renaming it for its
// flags, moving it into another mailbox; and delivering a new one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fileio/paths.h"
#include "fileio/regular_file.h"
#include "fileio/rename.h"
#include "maildir/delivery.h"
#include "maildir/filename.h"
#include "maildir/open_maildir.h"
#include "maildir/quota.h"

namespace zu::maildir {

fileio::Result<std::int64_t> OpenMaildir::unlinkMessage(Located message) {
    // Made now, before anything changes on disk: making it afterwards could
    // fail for want of memory with the file already gone.
    Learned& learned = learned_[keyOf(message)];
    Subdir changed = Subdir::fresh;
    off_t size = 0;
    fileio::Done removed = actOn(message, "cannot delete", [&](int dirFd, const StoredMessage& file) {
        // What another program put in the message's place is not the
        // message: it is left alone.
        struct stat status {};
        switch (fileio::regularStatusAt(dirFd, file.fileNameZ(), status)) {
        case fileio::StatusAt::regular:
            break;
        case fileio::StatusAt::failed:
            return Attempt::failedNow();
        case fileio::StatusAt::notRegular:
            return Attempt{Attempt::Kind::notRegular};
        }
        if (::unlinkat(dirFd, file.fileNameZ(), 0) != 0) {
            return Attempt::failedNow();
        }
        changed = dirFd == reading(message).fd(Subdir::fresh) ? Subdir::fresh : Subdir::seen;
        size = status.st_size;
        return Attempt::done();
    });
    if (!removed) {
        return std::move(removed).failure();
    }
    (changed == Subdir::fresh ? freshChanged_ : seenChanged_) = true;
    learned.gone = true;
    return static_cast<std::int64_t>(size);
}

fileio::Done OpenMaildir::remove(Located message) {
    fileio::Result<std::int64_t> removed = unlinkMessage(message);
    if (!removed) {
        return std::move(removed).failure();
    }
    recordQuotaChange(maildirRoot_, -*removed, -1);
    return {};
}

void OpenMaildir::prepareRemoval(Located message) { learned_[keyOf(message)]; }

bool OpenMaildir::goneByThisOpen(Located message) const {
    const auto found = learned_.find(keyOf(message));
    return found != learned_.end() && found->second.gone;
}

fileio::Done OpenMaildir::finishRemovals(std::int64_t bytes, std::int64_t count) {
    if (count > 0) {
        recordQuotaChange(maildirRoot_, -bytes, -count);
    }
    return flushChangedNow();
}

fileio::Done OpenMaildir::setFlags(Located message, std::string_view flags) {
    return renameIntoCur(message, [&](std::string_view name, Subdir) {
        return fileNameWithFlags(uniqueName(name), flags);
    });
}

fileio::Done OpenMaildir::changeFlags(Located message, std::string_view added,
                                      std::string_view removed) {
    return renameIntoCur(message, [&](std::string_view name, Subdir from) {
        const std::string_view now = flagsOf(name);
        const std::string flags = changedFlags(now, added, removed);
        if (from == Subdir::seen && sameLetters(now, flags)) {
            return std::string(name);
        }
        return fileNameWithFlags(uniqueName(name), flags);
    });
}

fileio::Done OpenMaildir::renameIntoCur(Located message, NameInCur nameFor) {
    Learned& learned = learned_[keyOf(message)];  // before the rename, as in remove()
    Subdir from = Subdir::seen;
    const Reading& read = reading(message);
    std::string renamed;
    fileio::Done set = actOn(message, "cannot rename", [&](int dirFd, const StoredMessage& file) {
        from = dirFd == read.fd(Subdir::fresh) ? Subdir::fresh : Subdir::seen;
        renamed = nameFor(file.fileName(), from);
        if (from == Subdir::seen && renamed == file.fileName()) {
            // Nothing to rename, if the file still has that name: the name
            // may come from a reading kept from earlier, and the flags
            // another program gave the file since may differ.
            struct stat status {};
            return ::fstatat(dirFd, file.fileNameZ(), &status, AT_SYMLINK_NOFOLLOW) == 0
                       ? Attempt::done()
                       : Attempt::failedNow();
        }
        environment_->reach(Step::renamingForFlags);
        // Without replacing, from the name just read: when another program
        // renamed the file since, this fails with ENOENT and actOn finds
        // the new name, whose flags nameFor then starts from.
        if (!fileio::renameNoReplace(dirFd, file.fileNameZ(), read.fd(Subdir::seen), renamed.c_str())) {
            const Attempt failed = Attempt::failedNow();
            return failed.error == EEXIST ? Attempt{Attempt::Kind::nameTaken} : failed;
        }
        return Attempt::done();
    });
    if (!set) {
        return set;
    }
    learned.movedTo(std::move(renamed), Subdir::seen);
    flush(read.fd(Subdir::seen), false, Subdir::seen);
    if (from == Subdir::fresh) {
        flush(read.fd(Subdir::fresh), false, Subdir::fresh);
    }
    return {};
}

fileio::Done OpenMaildir::targetHolds(const OpenMaildir& target, std::string_view unique) {
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        const std::string path = fileio::pathIn(target.directory_, subdirName(subdir));
        const std::optional<bool> holds = holdsUnique(target.fd(subdir), unique);
        if (!holds) {
            return fileio::failedAt("cannot read", path);
        }
        if (*holds) {
            return fileio::refused(path, "holds a message " + std::string(unique) + " already");
        }
    }
    return {};
}

fileio::Done OpenMaildir::moveTo(Located message, OpenMaildir& target) {
    // Made now, before anything changes on disk.
    learned_[keyOf(message)];
    failedFlush_.targetDirectory = target.directory_;
    // One identifier names one message in a folder: another program (an
    // IMAP server's COPY, say) may have put a message of this name there
    // under other flags or in the other subdirectory, where the rename below
    // would not notice it.
    if (fileio::Done free = targetHolds(target, unique(message)); !free) {
        return free;
    }
    // Keyword letters travel by their names (see keywords.h).
    fileio::Result<KeywordNames> from = KeywordNames::read(directory_);
    if (!from) {
        return std::move(from).failure();
    }
    fileio::Result<KeywordNames> to = KeywordNames::read(target.directory_);
    if (!to) {
        return std::move(to).failure();
    }
    const std::string targetRoot = target.directory_;
    Subdir place = Subdir::fresh;
    bool originalLeft = false;
    std::string arriving;
    std::optional<fileio::Failure> refusal;
    const Reading& read = reading(message);
    fileio::Done moved = actOn(message, "cannot move", [&](int dirFd, const StoredMessage& file) {
        const std::string_view name = file.fileName();
        place = dirFd == read.fd(Subdir::fresh) ? Subdir::fresh : Subdir::seen;
        const int targetFd = target.fd(place);
        fileio::Result<std::string> named = nameInTarget(name, *from, *to, target.directory_);
        if (!named) {
            refusal = std::move(named).failure();
            return Attempt{Attempt::Kind::refused};
        }
        arriving = std::move(*named);
        if (fileio::renameNoReplace(dirFd, file.fileNameZ(), targetFd, arriving.c_str())) {
            return Attempt::done();
        }
        if (errno != EXDEV) {
            const Attempt failed = Attempt::failedNow();
            return failed.error == EEXIST ? Attempt{Attempt::Kind::nameTaken} : failed;
        }
        // Another file system: a durable copy in place first, then the
        // original removed, so that the message is never in neither place.
        const fileio::UniqueFd original =
            fileio::openAt(dirFd, file.fileNameZ(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (!original) {
            return Attempt::failedNow();
        }
        if (fileio::Done copied = copyIntoMaildir(
                original.get(), target.root_.get(), targetRoot, targetFd,
                fileio::pathIn(targetRoot, subdirName(place)), arriving);
            !copied) {
            if (copied.failure().error == EEXIST) {
                return Attempt{Attempt::Kind::nameTaken};
            }
            refusal = std::move(copied).failure();
            return Attempt{Attempt::Kind::refused};
        }
        environment_->reach(Step::removingMovedOriginal);
        if (::unlinkat(dirFd, file.fileNameZ(), 0) == 0) {
            return Attempt::done();
        }
        if (errno == ENOENT) {
            // Renamed meanwhile by another program: the copy stands (a mail
            // reader may already be at work on it), the original is looked
            // for under its new name below.
            originalLeft = true;
            return Attempt::done();
        }
        // Not removable: the copy goes again, so that the message is not
        // in both places.
        const Attempt failed = Attempt::failedNow(false);
        ::unlinkat(targetFd, arriving.c_str(), 0);
        return failed;
    });
    if (!moved) {
        return refusal ? fileio::Done(std::move(*refusal)) : moved;
    }
    if (originalLeft) {
        if (fileio::Done removedOriginal = removeOriginal(message); !removedOriginal) {
            // Another program moved or deleted the message while it was
            // copied: it was theirs to take, and the copy goes again.
            ::unlinkat(target.fd(place), arriving.c_str(), 0);
            flush(target.fd(place), true, place);
            return fileio::refused(pathOf(reading(message).at(message.slot)),
                                   "was taken by another program while it was moved");
        }
    }
    learned_[keyOf(message)].gone = true;
    flush(target.fd(place), true, place);
    flush(read.fd(place), false, place);
    return {};
}

fileio::Result<std::string> OpenMaildir::nameInTarget(std::string_view name,
                                                      const KeywordNames& from, KeywordNames& to,
                                                      const std::string& targetDirectory) {
    const std::string_view flags = flagsOf(name);
    fileio::Result<Carried> carried = carryKeywords(flags, from, to);
    if (carried && !carried->missing.empty()) {
        if (fileio::Done added = addKeywordNames(targetDirectory, carried->missing, to); !added) {
            return std::move(added).failure();
        }
        carried = carryKeywords(flags, from, to);
    }
    if (!carried) {
        fileio::Failure failure = std::move(carried).failure();
        failure.path = fileio::pathIn(directory_, name);
        return failure;
    }
    if (carried->flags == flags) {
        return std::string(name);  // its name as it is, info part and all
    }
    return fileNameWithFlags(uniqueName(name),
                             normalizedFlags(carried->flags).value_or(carried->flags));
}

fileio::Done OpenMaildir::removeOriginal(Located message) {
    return actOn(message, "cannot remove the moved original",
                 [](int dirFd, const StoredMessage& file) {
                     return ::unlinkat(dirFd, file.fileNameZ(), 0) == 0 ? Attempt::done()
                                                                        : Attempt::failedNow();
                 });
}

fileio::Done OpenMaildir::store(const char* source) {
    // An open for listing has not needed the Maildir directory itself yet.
    if (!root_) {
        root_ = fileio::openAt(AT_FDCWD, directory_.c_str(), O_PATH | O_DIRECTORY);
        if (!root_) {
            return fileio::failedAt("cannot open", directory_);
        }
    }
    const auto admit = [&](off_t size) { return admitToQuota(maildirRoot_, size); };
    fileio::Result<off_t> stored =
        deliverCopy(root_.get(), directory_, fd(Subdir::fresh), source, admit);
    if (!stored) {
        return std::move(stored).failure();
    }
    recordQuotaChange(maildirRoot_, *stored, 1);
    return {};
}

}  // namespace zu::maildir
