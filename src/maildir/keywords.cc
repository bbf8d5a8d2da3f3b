/*
 * Translates between the keyword letters in message flags and the names that a folder's
 * dovecot-keywords gives them, so that a message keeps its keywords in another folder.
 * carryKeywords maps letters by name and collects the names the target lacks. addKeywordNames
 * gives those names letters: under FolderLock it reads the file afresh, lets KeywordWriter replace
 * it and reads it back. The first carry leaves the missing letters out of its flags, so complete
 * flags take another carry with the refreshed names. A name's slot is its index in the file, 0 for
 * 'a', and an empty slot has no name.
 */
#include "maildir/keywords.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "external/strings.h"
#include "fileio/paths.h"
#include "fileio/regular_file.h"
#include "fileio/staged_file.h"
#include "fileio/unique_fd.h"

namespace zu::maildir {

namespace {

constexpr std::string_view keywordFile = "dovecot-keywords";
// Also the staging file: KeywordWriter fills the new list under this name and then renames it to
// dovecot-keywords.
constexpr std::string_view keywordLock = "dovecot-keywords.lock";
constexpr std::string_view folderLock = "dovecot-uidlist.lock";
// Dovecot keeps its lock while it syncs a folder, usually for moments; a
// procedure waits this long at most, then leaves the move undone.
constexpr auto lockWait = std::chrono::seconds(5);
constexpr auto lockPause = std::chrono::milliseconds(20);
// A lock left by a process of this host that has gone is taken over when it
// is this old, as Dovecot takes it over.
constexpr long staleLockSeconds = 2;
// More than any real file: a bigger one is not a keyword file.
constexpr std::size_t longestKeywordFile = 64 * 1024;

bool isKeywordLetter(char c) noexcept { return c >= 'a' && c <= 'z'; }

std::string hostName() {
    // Zeroed and passed one byte short, so the text ends in a NUL even where gethostname cuts a
    // long name without adding one.
    std::array<char, 256> host{};
    if (::gethostname(host.data(), host.size() - 1) != 0) {
        // The same fallback is used for writing a lock's owner and for checking it, so the two
        // still match.
        return "localhost";
    }
    return host.data();
}

// An empty file gives an empty string; nothing means a failure, with errno telling which.
std::optional<std::string> readSmallFile(int fd) {
    std::string text;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t got = fileio::readSome(fd, chunk.data(), chunk.size());
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(got));
        if (text.size() > longestKeywordFile) {
            // No system call failed here, so errno is set by hand for callers that report it.
            errno = EFBIG;
            return std::nullopt;
        }
    }
}

// Dovecot's reading: "<index> <name>" per line; a line whose index is not
// below 26, whose name is empty, or whose name an earlier line has, is left
// out.
void parseKeywords(std::string_view text, std::array<std::string, KeywordNames::letters>& names) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Only the first space separates: "3 a b" gives slot 3 the name "a b".
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos || space == 0 || space + 1 == line.size()) {
            continue;
        }
        std::size_t index = 0;
        // Once false, `number` stays false. The index may then be nonsense from a character that
        // is no digit or from too many digits, but it is unsigned, so wrapping is defined, and the
        // line is dropped below.
        bool number = space <= 3;
        for (const char c : line.substr(0, space)) {
            number = number && c >= '0' && c <= '9';
            index = index * 10 + static_cast<std::size_t>(c - '0');
        }
        const std::string_view name = line.substr(space + 1);
        // The order matters: names[index] may be looked at only after the index has proved valid.
        // With "0 x" and then "0 y", slot 0 keeps "x".
        if (!number || index >= KeywordNames::letters || !names[index].empty()) {
            continue;
        }
        // Case does not tell names apart: after "0 Work", the line "1 work" leaves slot 1 empty.
        bool known = false;
        for (const std::string& other : names) {
            known = known || equalsIgnoringCase(other, name);
        }
        if (!known) {
            names[index] = name;
        }
    }
}

// Holds a folder's dovecot-uidlist.lock from construction until destruction.
class FolderLock {
public:
    explicit FolderLock(std::string path) : path_(std::move(path)) {}
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        // Only a lock this object made is removed; after a take that timed out, the file belongs
        // to another program.
        if (held_) {
            ::unlink(path_.c_str());
        }
    }

    // O_EXCL makes creating the file the test for the lock: of several processes, one succeeds and
    // the others get EEXIST. The content, "<pid>:<host>", lets takeOverStale tell later whether
    // the owner still runs.
    [[nodiscard]] fileio::Done take(mode_t mode) {
        const std::string owner = std::to_string(::getpid()) + ":" + hostName();
        const auto deadline = std::chrono::steady_clock::now() + lockWait;
        for (;;) {
            fileio::UniqueFd lock = fileio::openAt(AT_FDCWD, path_.c_str(),
                                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
            if (lock) {
                // Set before the owner is written, so that the destructor also removes a lock
                // whose writing failed.
                held_ = true;
                if (!fileio::writeAll(lock.get(), owner.data(), owner.size()) || !lock.close()) {
                    return fileio::failedAt("cannot write", path_);
                }
                return {};
            }
            // Waiting helps only when the file exists; other errors, such as a missing permission,
            // end the attempt at once.
            if (errno != EEXIST) {
                return fileio::failedAt("cannot make", path_);
            }
            // Removing a stale lock does not give this process the lock: it competes for the file
            // again from the top of the loop.
            if (takeOverStale()) {
                continue;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return fileio::refused(path_, "is held by another program (an IMAP server at "
                                              "work on the folder)");
            }
            std::this_thread::sleep_for(lockPause);
        }
    }

private:
    // A lock of a process of this host that has gone, old enough: removed.
    bool takeOverStale() {
        // O_NONBLOCK keeps the open from hanging should the path be a FIFO, and O_NOFOLLOW makes
        // it fail on a symbolic link.
        const fileio::UniqueFd lock =
            fileio::openAt(AT_FDCWD, path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat status {};
        // A lock exists for a moment before its owner is written into it, so a young one is left
        // alone whatever it holds. Whole seconds count: one from second 100 is kept at 101 and
        // looked into from 102 on. A lock that has vanished meanwhile gives false too, and take
        // tries again.
        if (!lock || ::fstat(lock.get(), &status) != 0 ||
            ::time(nullptr) - status.st_mtime < staleLockSeconds) {
            return false;
        }
        const std::optional<std::string> text = readSmallFile(lock.get());
        const std::size_t colon = text ? text->find(':') : std::string::npos;
        // A process number means something only on its own host, so a lock made elsewhere is not
        // judged.
        if (colon == std::string::npos || colon == 0 || text->substr(colon + 1) != hostName()) {
            return false;
        }
        long pid = 0;
        for (const char c : std::string_view(*text).substr(0, colon)) {
            if (c < '0' || c > '9' || pid > 1'000'000'000) {
                return false;
            }
            pid = pid * 10 + (c - '0');
        }
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves it
        // gone; EPERM means it runs under another user. Zero is kept out because kill would take
        // it as this process's own group.
        if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) {
            return false;
        }
        // ENOENT serves as well: someone else removed the lock first.
        return ::unlink(path_.c_str()) == 0 || errno == ENOENT;
    }

    std::string path_;
    bool held_ = false;
};

}  // namespace

class KeywordWriter {
public:
    // Writes `names` as the folder's dovecot-keywords, the way Dovecot does;
    // the folder lock must be held.
    static fileio::Done write(const std::string& folder, const KeywordNames& names, mode_t mode) {
        // Held open for all the steps below, so that they work in the same directory even if its
        // path changes meanwhile.
        const fileio::UniqueFd directory =
            fileio::openAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY);
        if (!directory) {
            return fileio::failedAt("cannot open", folder);
        }
        // Only the holder of the folder lock writes this file: what is
        // there was left by a writer that went away.
        ::unlinkat(directory.get(), std::string(keywordLock).c_str(), 0);
        fileio::Result<fileio::StagedFile> staged = fileio::StagedFile::create(
            directory.get(), folder, [] { return std::string(keywordLock); }, mode);
        if (!staged) {
            return std::move(staged).failure();
        }
        std::string text;
        // Each name keeps its index and empty slots are skipped, so letters already used in file
        // names keep their meaning: slots 0 and 2 give lines "0 ..." and "2 ...".
        for (std::size_t i = 0; i < KeywordNames::letters; ++i) {
            if (!names.names_[i].empty()) {
                text += std::to_string(i) + " " + names.names_[i] + "\n";
            }
        }
        fileio::Done done = staged->fillWith(text);
        // Sessions read the file again only when its time in seconds moved.
        const timespec now{::time(nullptr), 0};
        // Moves the time ahead when the clock has not passed the old one: a file from second 500
        // replaced within 500 is dated 501, while at 502 it keeps its own time.
        if (done && names.present_ && now.tv_sec <= names.modifiedSeconds_) {
            const timespec later{names.modifiedSeconds_ + 1, 0};
            done = staged->setTimes(later, later);
        }
        if (done) {
            done = staged->flush();
        }
        // Comes last and only if the earlier steps succeeded, so a failure leaves the old
        // dovecot-keywords in place.
        if (done) {
            done = staged->renameOver(directory.get(), folder, std::string(keywordFile));
        }
        return done;
    }
};

fileio::Result<KeywordNames> KeywordNames::read(const std::string& folder) {
    KeywordNames names;
    const std::string path = fileio::pathIn(folder, keywordFile);
    struct stat status {};
    fileio::Result<fileio::UniqueFd> file = fileio::openStoreFileIfThere(path.c_str(), &status);
    if (!file) {
        return std::move(file).failure();
    }
    // A folder without the file is no error: the result has no names and present() stays false,
    // which carryKeywords and letterWithoutName treat apart from a file that lacks a name.
    if (!*file) {
        return names;
    }
    const std::optional<std::string> text = readSmallFile(file->get());
    if (!text) {
        return fileio::failedAt("cannot read", path);
    }
    parseKeywords(*text, names.names_);
    names.present_ = true;
    names.modifiedSeconds_ = status.st_mtime;
    return names;
}

// Empty both for a character that is no keyword letter and for a letter without a name. The range
// check keeps the index within the slots.
std::string_view KeywordNames::nameOf(char letter) const noexcept {
    return isKeywordLetter(letter) ? std::string_view(names_[static_cast<std::size_t>(letter - 'a')])
                                   : std::string_view();
}

std::optional<char> KeywordNames::letterOf(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < letters; ++i) {
        if (!names_[i].empty() && equalsIgnoringCase(names_[i], name)) {
            return static_cast<char>('a' + i);
        }
    }
    return std::nullopt;
}

// Takes the lowest empty slot: with 0 and 2 in use the name gets 1, letter 'b'. It does not look
// for the name in other slots, so callers ask letterOf first.
bool KeywordNames::add(std::string_view name) {
    for (std::string& slot : names_) {
        if (slot.empty()) {
            slot = name;
            return true;
        }
    }
    return false;
}

std::optional<char> letterWithoutName(std::string_view flags, const KeywordNames& names) noexcept {
    // Without a file no letter has a name, so none is singled out.
    if (!names.present()) {
        return std::nullopt;
    }
    for (const char c : flags) {
        if (isKeywordLetter(c) && names.nameOf(c).empty()) {
            return c;
        }
    }
    return std::nullopt;
}

// With "Work" as 'b' in `from` and 'a' in `to`, "Sb" becomes "Sa". If `to` lacks the name, the
// flags are "S" and missing is "Work\n".
fileio::Result<Carried> carryKeywords(std::string_view flags, const KeywordNames& from,
                                      const KeywordNames& to) {
    Carried carried;
    // When neither folder has a keyword file there are no names to go by, and the letters cross
    // unchanged.
    const bool named = from.present() || to.present();
    for (const char c : flags) {
        if (!isKeywordLetter(c) || !named) {
            carried.flags += c;
            continue;
        }
        const std::string_view name = from.nameOf(c);
        if (name.empty()) {
            return fileio::refused({}, std::string("the keyword letter '") + c +
                                           "' has no name in the folder the message is in, so "
                                           "its meaning in the target is unknown");
        }
        if (const std::optional<char> letter = to.letterOf(name)) {
            carried.flags += *letter;
        } else {
            carried.missing.append(name);
            // A newline can separate the names because each was read from a single line and so
            // holds none.
            carried.missing += '\n';
        }
    }
    return carried;
}

// `names` is replaced only at the very end, so after a failure the caller still has its earlier
// state.
fileio::Done addKeywordNames(const std::string& folder, std::string_view missing,
                             KeywordNames& names) {
    struct stat directory {};
    if (::stat(folder.c_str(), &directory) != 0) {
        return fileio::failedAt("cannot open", folder);
    }
    // The folder's read and write bits without execute, for the lock and the new file alike: a
    // folder of mode 0770 gives 0660.
    const mode_t mode = directory.st_mode & 0666;
    FolderLock lock(fileio::pathIn(folder, folderLock));
    if (fileio::Done locked = lock.take(mode); !locked) {
        return locked;
    }
    // Read under the lock, since another program may have added names after the caller's reading;
    // writing from that older state would drop them.
    fileio::Result<KeywordNames> fresh = KeywordNames::read(folder);
    if (!fresh) {
        return std::move(fresh).failure();
    }
    while (!missing.empty()) {
        const std::size_t end = missing.find('\n');
        const std::string_view name = missing.substr(0, end);
        missing = end == std::string_view::npos ? std::string_view() : missing.substr(end + 1);
        // Skips names that got a letter in the meantime, and a name listed twice, which has its
        // letter after the first round.
        if (name.empty() || fresh->letterOf(name)) {
            continue;
        }
        // Returns before anything is written, so names that did fit earlier in the loop do not
        // reach the file either.
        if (!fresh->add(name)) {
            return fileio::refused(folder, "has all 26 keyword letters taken, none is left for '" +
                                               std::string(name) + "'");
        }
    }
    if (fileio::Done written = KeywordWriter::write(folder, *fresh, mode); !written) {
        return written;
    }
    // Still under the lock, which lasts until the return, so `names` gets the list just written
    // and the file's actual time, which a later write compares with the clock.
    fileio::Result<KeywordNames> reread = KeywordNames::read(folder);
    if (!reread) {
        return std::move(reread).failure();
    }
    names = std::move(*reread);
    return {};
}

}  // namespace zu::maildir
