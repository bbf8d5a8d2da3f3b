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

#include "fileio/paths.h"
#include "fileio/regular_file.h"
#include "fileio/staged_file.h"

namespace zu::maildir {

namespace {

// The message never grants more than the mailbox directory does, and never
// carries setuid, setgid or sticky: the directory's read and write bits. Its
// owner is whoever the delivery acts as (see fileio/identity.h).
constexpr mode_t directoryBitsKept = 0666;
constexpr mode_t tmpMode = 0700;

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

fileio::Result<fileio::UniqueFd> openTmp(int mailboxFd, std::string_view mailboxPath) {
    if (::mkdirat(mailboxFd, "tmp", tmpMode) != 0 && errno != EEXIST) {
        return fileio::failedAt("cannot make", fileio::pathIn(mailboxPath, "tmp"));
    }
    fileio::UniqueFd tmp = fileio::openAt(mailboxFd, "tmp", O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!tmp) {
        return fileio::failedAt("cannot open", fileio::pathIn(mailboxPath, "tmp"));
    }
    return tmp;
}

fileio::Result<off_t> deliverCopy(int mailboxFd, std::string_view mailboxPath, int newFd,
                                  const char* source, Admission admit) {
    struct stat sourceStatus {};
    fileio::Result<fileio::UniqueFd> sourceFd = fileio::openRegularFile(source, &sourceStatus);
    if (!sourceFd) {
        return std::move(sourceFd).failure();
    }
    if (fileio::Done admitted = admit(sourceStatus.st_size); !admitted) {
        return std::move(admitted).failure();
    }
    struct stat mailbox {};
    if (::fstat(mailboxFd, &mailbox) != 0) {
        return fileio::failedAt("cannot open", mailboxPath);
    }
    fileio::Result<fileio::UniqueFd> tmp = openTmp(mailboxFd, mailboxPath);
    if (!tmp) {
        return std::move(tmp).failure();
    }
    const std::string tmpPath = fileio::pathIn(mailboxPath, "tmp");
    const std::string newPath = fileio::pathIn(mailboxPath, "new");
    // The name it is staged under is the name it takes in new/; taken there
    // by now, a fresh one is made.
    for (int attempt = 0;; ++attempt) {
        fileio::Result<fileio::StagedFile> staged =
            fileio::StagedFile::create(tmp->get(), tmpPath, freshUniqueName);
        if (!staged) {
            return std::move(staged).failure();
        }
        fileio::Done done = staged->setMode(mailbox.st_mode & directoryBitsKept);
        if (done) {
            done = staged->fillFrom(sourceFd->get(), sourceStatus.st_size);
        }
        if (done) {
            done = staged->flush();
        }
        if (done) {
            done = staged->linkInto(newFd, newPath, staged->name());
        }
        if (done) {
            return sourceStatus.st_size;
        }
        if (done.failure().error != EEXIST || attempt == 4) {
            // Told of the mail file, as a procedure named it.
            return fileio::failedWith("cannot store", source, done.failure().error);
        }
    }
}

fileio::Done copyIntoMaildir(int source, int targetRootFd, std::string_view targetRootPath,
                             int targetDirFd, std::string_view targetDirPath,
                             const std::string& name) {
    struct stat status {};
    if (::fstat(source, &status) != 0) {
        return fileio::failedAt("cannot read", fileio::pathIn(targetDirPath, name));
    }
    fileio::Result<fileio::UniqueFd> tmp = openTmp(targetRootFd, targetRootPath);
    if (!tmp) {
        return std::move(tmp).failure();
    }
    // A name of its own in tmp/ for each attempt: what an attempt that was
    // killed left there is never in the way of the next.
    fileio::Result<fileio::StagedFile> staged = fileio::StagedFile::create(
        tmp->get(), fileio::pathIn(targetRootPath, "tmp"), freshUniqueName);
    if (!staged) {
        return std::move(staged).failure();
    }
    fileio::Done done = staged->fillFrom(source, status.st_size);
    if (done) {
        done = staged->setMode(status.st_mode & 0777);
    }
    if (done) {
        done = staged->setTimes(status.st_atim, status.st_mtim);
    }
    if (done) {
        done = staged->flush();
    }
    if (done) {
        done = staged->linkInto(targetDirFd, targetDirPath, name);
    }
    return done;
}

}  // namespace zu::maildir
