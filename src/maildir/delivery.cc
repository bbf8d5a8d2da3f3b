// Delivery follows the Maildir convention that readers rely on: a message is
// written and flushed under tmp/ and only then linked into new/, so no reader
// ever sees a partial message in new/. The directory entry in new/ is flushed
// before success is reported, so a reported delivery survives a crash.
#include "maildir/delivery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "fileio/regular_file.h"
#include "fileio/rename.h"
#include "fileio/temporary_entry.h"
#include "fileio/unique_fd.h"

namespace zu::maildir {

namespace {

// A message is created private; it takes its final mode, the mailbox
// directory's read and write bits, before its first byte is written, so long
// before it is linked into new/.
constexpr mode_t messageMode = 0600;
constexpr mode_t directoryBitsKept = 0666;
constexpr mode_t tmpMode = 0700;
// A clash needs the same second, microsecond, pid and counter on one host; a
// few tries cover a clock that jumps back.
constexpr int nameAttempts = 5;

std::atomic<unsigned> deliveryCounter{0};

std::string hostNameForMaildir() {
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') {
        return "localhost";
    }
    std::string safe;
    for (const char* p = host.data(); *p != '\0'; ++p) {
        if (*p == '/') {
            safe += "\\057";
        } else if (*p == ':') {
            safe += "\\072";
        } else {
            safe += *p;
        }
    }
    return safe;
}

fileio::UniqueFd openTmpDirectory(int mailboxFd) {
    if (::mkdirat(mailboxFd, "tmp", tmpMode) != 0 && errno != EEXIST) {
        return fileio::UniqueFd();
    }
    return fileio::openAt(mailboxFd, "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
}

// The message never grants more than the mailbox directory does, and never
// carries setuid, setgid or sticky: the directory's mode without execute
// bits. Its owner is whoever the delivery acts as: a root procedure filing
// into a user's Maildir acts as that user (see external/mailbox.h).
bool takeMailboxMode(int file, const struct stat& mailbox) {
    return ::fchmod(file, mailbox.st_mode & directoryBitsKept) == 0;
}

bool fillAndFlush(fileio::UniqueFd file, int sourceFd, off_t size) {
    return ::lseek(sourceFd, 0, SEEK_SET) == 0 && fileio::copyData(sourceFd, file.get(), size) &&
           fileio::syncFd(file.get()) && file.close();
}

// Links rather than renames, so an existing message in new/ can never be
// replaced; file systems without hard links fall back to rename.
enum class LinkResult { linked, nameTaken, failed };

LinkResult linkIntoNew(int tmpFd, const std::string& name, int newFd) {
    if (::linkat(tmpFd, name.c_str(), newFd, name.c_str(), 0) == 0) {
        return LinkResult::linked;
    }
    if (errno == EEXIST) {
        return LinkResult::nameTaken;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP) {
        return LinkResult::failed;
    }
    if (fileio::renameNoReplace(tmpFd, name.c_str(), newFd, name.c_str())) {
        return LinkResult::linked;
    }
    return errno == EEXIST ? LinkResult::nameTaken : LinkResult::failed;
}

}  // namespace

std::string freshUniqueName() {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const unsigned counter = deliveryCounter.fetch_add(1, std::memory_order_relaxed);
    std::array<char, 96> head{};
    std::snprintf(head.data(), head.size(), "%lld.M%ldP%ldQ%u.", static_cast<long long>(now.tv_sec),
                  static_cast<long>(now.tv_usec), static_cast<long>(::getpid()), counter);
    return head.data() + hostNameForMaildir();
}

Delivery deliverCopy(int mailboxFd, int newFd, const char* source,
                     const std::function<bool(off_t size)>& admit) noexcept {
    try {
        errno = 0;
        struct stat sourceStatus {};
        const fileio::UniqueFd sourceFd = fileio::openRegularFile(source, &sourceStatus);
        if (!sourceFd) {
            return errno == EACCES || errno == EPERM ? Delivery::sourceRefused : Delivery::failed;
        }
        if (!admit(sourceStatus.st_size)) {
            return Delivery::notAdmitted;
        }
        struct stat mailbox {};
        if (::fstat(mailboxFd, &mailbox) != 0) {
            return Delivery::failed;
        }
        const fileio::UniqueFd tmpFd = openTmpDirectory(mailboxFd);
        if (!tmpFd) {
            return Delivery::failed;
        }
        for (int attempt = 0; attempt < nameAttempts; ++attempt) {
            std::string name = freshUniqueName();
            fileio::UniqueFd file = fileio::openAt(tmpFd.get(), name.c_str(),
                                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                                   messageMode);
            if (!file) {
                if (errno == EEXIST) {
                    continue;
                }
                return Delivery::failed;
            }
            // Owned from here on: removed again on every way out, also after
            // it was linked into new/.
            const fileio::TemporaryEntry temporary(tmpFd.get(), std::move(name));
            if (!takeMailboxMode(file.get(), mailbox) ||
                !fillAndFlush(std::move(file), sourceFd.get(), sourceStatus.st_size)) {
                return Delivery::failed;
            }
            switch (linkIntoNew(tmpFd.get(), temporary.name(), newFd)) {
            case LinkResult::nameTaken:
                continue;
            case LinkResult::failed:
                return Delivery::failed;
            case LinkResult::linked:
                if (fileio::syncFd(newFd)) {
                    return Delivery::done;
                }
                // Not durable: take the message back rather than report a
                // delivery that a crash could undo.
                ::unlinkat(newFd, temporary.name().c_str(), 0);
                return Delivery::failed;
            }
        }
        return Delivery::failed;
    } catch (...) {
        return Delivery::failed;
    }
}

}  // namespace zu::maildir
