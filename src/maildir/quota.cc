/*
 * Checks a message against the limits in a Maildir's size file and appends usage changes to that
 * file. The file holds a header line with the limits, then lines of byte and message changes whose
 * sums are the usage. admitToQuota reads it and, when the sums cannot be relied on, counts the
 * messages in the directories instead and puts the result in place as a file with a single change
 * line. It does not enter the message it admits; that takes a separate recordQuotaChange call.
 */
#include "maildir/quota.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "external/strings.h"
#include "fileio/paths.h"
#include "fileio/regular_file.h"
#include "fileio/staged_file.h"
#include "fileio/unique_fd.h"
#include "maildir/environment.h"
#include "maildir/filename.h"
#include "maildir/imap_names.h"
#include "maildir/scan.h"

namespace zu::maildir {

namespace {

constexpr std::string_view quotaFileName = "maildirsize";
constexpr std::size_t recountFromBytes = 5120;
constexpr time_t overQuotaTrustedSeconds = 15 * 60;
// A Maildir that keeps changing while it is counted is counted again, a few
// times at most; the last count then decides, but is not written.
constexpr int countAttempts = 3;

// Part of the temporary file name, so that two recounts in one process get different names; atomic
// because they may run in different threads.
std::atomic<unsigned> recountCounter{0};

// Zero in either field means no limit, so a header of only "1000C" leaves the bytes unlimited.
struct Limits {
    std::int64_t bytes = 0;  // 0: no limit
    std::int64_t count = 0;
};

struct Usage {
    std::int64_t bytes = 0;
    std::int64_t count = 0;
};

// `header` keeps the first line verbatim, because a recount writes it back unchanged. `usage` may
// be a partial sum when `trusted` is false, and must then be replaced by a count.
struct QuotaFile {
    std::string header;
    Limits limits;
    Usage usage;
    bool trusted = true;
};

// The whole text must be one decimal number: "12x", an empty text and a value beyond 64 bits all
// fail. A minus sign is accepted, since change lines can be negative; callers that want no
// negatives check for them.
bool parseNumber(std::string_view text, std::int64_t& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// "10485760S,1000C", either part left out.
bool parseLimits(std::string_view header, Limits& limits) {
    if (header.empty()) {
        return false;
    }
    while (!header.empty()) {
        const std::size_t comma = header.find(',');
        const std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
        if (item.size() < 2) {
            return false;
        }
        std::int64_t value = 0;
        if (!parseNumber(item.substr(0, item.size() - 1), value) || value < 0) {
            return false;
        }
        // The last character names the limit: "10485760S,1000C" sets bytes to 10485760 in the
        // first pass and count to 1000 in the second. An unknown letter rejects the whole header,
        // and a repeated one overwrites the earlier value.
        switch (item.back()) {
        case 'S':
            limits.bytes = value;
            break;
        case 'C':
            limits.count = value;
            break;
        default:
            return false;
        }
    }
    return true;
}

// Usage equal to a limit is still within it: with a limit of 1000 bytes, 1000 passes and 1001 is
// over.
bool over(const Usage& usage, const Limits& limits) noexcept {
    return (limits.bytes > 0 && usage.bytes > limits.bytes) ||
           (limits.count > 0 && usage.count > limits.count);
}

// `missing` and `unknownHeader` both leave no limits to enforce, and admitToQuota then lets the
// message in. A read error is a failure instead.
enum class Read { read, missing, unknownHeader };

fileio::Result<Read> readQuotaFile(const std::string& path, QuotaFile& quota) {
    struct stat status {};
    fileio::Result<fileio::UniqueFd> opened = fileio::openStoreFileIfThere(path.c_str(), &status);
    if (!opened) {
        return std::move(opened).failure();
    }
    if (!*opened) {
        return Read::missing;
    }
    const fileio::UniqueFd& file = *opened;
    // No more is read than it takes to see that the file must be recounted.
    std::array<char, recountFromBytes> buffer{};
    std::size_t got = 0;
    // One read may return less than asked for, so reading goes on until the end of the file or a
    // full buffer.
    while (got < buffer.size()) {
        const ssize_t more = fileio::readSome(file.get(), buffer.data() + got, buffer.size() - got);
        if (more < 0) {
            return fileio::failedAt("cannot read", path);
        }
        if (more == 0) {
            break;
        }
        got += static_cast<std::size_t>(more);
    }
    std::string_view text(buffer.data(), got);
    const std::size_t lineEnd = text.find('\n');
    quota.header = text.substr(0, lineEnd);
    // Without a newline the header may be cut short, such as "1000S" out of "1000S,5C", so its
    // limits are not used.
    if (lineEnd == std::string_view::npos || !parseLimits(quota.header, quota.limits)) {
        return Read::unknownHeader;
    }
    // A full buffer means the file has at least 5120 bytes and may go on past what was read, so
    // its lines are not even summed.
    quota.trusted = got < buffer.size() && text.find('\0') == std::string_view::npos;
    std::size_t changes = 0;
    for (text.remove_prefix(lineEnd + 1); quota.trusted && !text.empty();) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t space = line.find(' ');
        std::int64_t bytes = 0;
        std::int64_t count = 0;
        if (space == std::string_view::npos || !parseNumber(line.substr(0, space), bytes) ||
            !parseNumber(line.substr(space + 1), count)) {
            quota.trusted = false;
            break;
        }
        // Lines are differences, not totals: "800 3" followed by "-200 -1" gives 600 bytes in 2
        // messages.
        quota.usage.bytes += bytes;
        quota.usage.count += count;
        ++changes;
    }
    const bool stale = ::time(nullptr) - status.st_mtime > overQuotaTrustedSeconds;
    // A negative sum cannot be a real usage. A sum over the limits is believed only while the file
    // has a single change line, as a recount leaves it, and is at most 900 seconds old. Otherwise
    // messages may have been removed without a line here, and refusing mail calls for a fresh
    // count.
    if (quota.usage.bytes < 0 || quota.usage.count < 0 ||
        (over(quota.usage, quota.limits) && (changes > 1 || stale))) {
        quota.trusted = false;
    }
    return Read::read;
}

// The size a file name gives itself (",S=<bytes>" before the info part).
std::optional<std::int64_t> sizeInName(std::string_view name) {
    name = uniqueName(name);
    const std::size_t mark = name.find(",S=");
    if (mark == std::string_view::npos) {
        return std::nullopt;
    }
    // For ",S=1234,W=1270" the cut at the next comma leaves "1234". A malformed or negative size
    // gives nullopt, and the caller asks the file system.
    std::string_view digits = name.substr(mark + 3);
    digits = digits.substr(0, digits.find(','));
    std::int64_t size = 0;
    if (!parseNumber(digits, size) || size < 0) {
        return std::nullopt;
    }
    return size;
}

// Counts new/ and cur/ of one mailbox directory into `usage`; false when a
// directory changed while it was read.
bool countMailbox(int mailboxFd, Usage& usage) {
    bool settled = true;
    for (const Subdir subdir : {Subdir::fresh, Subdir::seen}) {
        const fileio::UniqueFd dir =
            fileio::openAt(mailboxFd, subdirName(subdir), O_RDONLY | O_DIRECTORY);
        struct stat before {};
        // A subdirectory that cannot be opened adds nothing and does not make the count unsettled.
        if (!dir || ::fstat(dir.get(), &before) != 0) {
            continue;
        }
        const std::optional<std::vector<DirectoryEntry>> entries = readDirectory(dir.get());
        if (!entries) {
            settled = false;
            continue;
        }
        for (const DirectoryEntry& entry : *entries) {
            if (entry.name == "." || entry.name == "..") {
                continue;
            }
            // A size in the name saves a stat call for each such message, which matters in large
            // mailboxes.
            std::optional<std::int64_t> size = sizeInName(entry.name);
            if (!size) {
                struct stat status {};
                if (::fstatat(dir.get(), entry.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;  // gone since the reading
                }
                size = status.st_size;
            }
            usage.bytes += *size;
            ++usage.count;
        }
        struct stat after {};
        // A delivery or removal during the reading alters the directory's state, so differing
        // states mean the sum may mix old and new contents.
        settled = settled && ::fstat(dir.get(), &after) == 0 &&
                  directoryStateOf(before) == directoryStateOf(after);
    }
    return settled;
}

// The folders an IMAP server counts: those whose names it can open.
bool countsAsFolder(std::string_view entry) {
    // Folders are dot entries such as ".Sent"; this leaves out ".", ".." and the plain new, cur
    // and tmp. ".INBOX" in any case is refused below, as that name stands for the Maildir itself.
    if (entry.size() < 2 || entry.front() != '.' || entry == "..") {
        return false;
    }
    const std::string_view name = entry.substr(1);
    return !equalsIgnoringCase(name, "INBOX") && modifiedUtf7Fault(name).empty();
}

// The usage of the Maildir and its folders, counted from their messages;
// `settled` is false when something changed while they were counted.
fileio::Result<Usage> countMaildir(const std::string& maildir, bool& settled) {
    const fileio::UniqueFd root = fileio::openAt(AT_FDCWD, maildir.c_str(), O_RDONLY | O_DIRECTORY);
    const std::optional<std::vector<DirectoryEntry>> entries =
        root ? readDirectory(root.get()) : std::nullopt;
    if (!entries) {
        return fileio::failedAt("cannot count the quota of", maildir);
    }
    Usage usage;
    settled = countMailbox(root.get(), usage);
    for (const DirectoryEntry& entry : *entries) {
        if (!countsAsFolder(entry.name)) {
            continue;
        }
        const fileio::UniqueFd folder =
            fileio::openAt(root.get(), entry.name.c_str(), O_RDONLY | O_DIRECTORY);
        if (folder) {
            // The call stands before `&& settled` so that it always runs; the other way round, one
            // unsettled mailbox would leave all later folders out of the sum.
            settled = countMailbox(folder.get(), usage) && settled;
        }
    }
    return usage;
}

std::string hostPart() {
    std::array<char, 256> host{};
    // The last byte is never handed out and stays zero, so the name ends even if gethostname cuts
    // it off.
    if (::gethostname(host.data(), host.size() - 1) != 0 || host[0] == '\0') {
        return "localhost";
    }
    std::string safe;
    for (const char* p = host.data(); *p != '\0'; ++p) {
        // The result becomes part of a file name, where a slash would start another directory.
        safe += *p == '/' ? '_' : *p;
    }
    return safe;
}

// Writes the counted usage as the whole file, under a temporary name that
// is renamed over it, as the other programs write it; left as it was when
// that cannot be done.
void writeRecount(const std::string& maildir, const std::string& header, const Usage& usage) {
    const fileio::UniqueFd directory =
        fileio::openAt(AT_FDCWD, maildir.c_str(), O_RDONLY | O_DIRECTORY);
    if (!directory) {
        return;
    }
    const auto temporaryName = [] {
        return std::string(quotaFileName) + "." + hostPart() + "." + std::to_string(::getpid()) +
               "." + std::to_string(recountCounter++);
    };
    fileio::Result<fileio::StagedFile> staged =
        fileio::StagedFile::create(directory.get(), maildir, temporaryName);
    if (!staged) {
        return;
    }
    // With header "1000S" and 800 bytes in 3 messages this gives "1000S" and "800 3". The single
    // change line is what lets readQuotaFile believe a fresh result that is over the limits.
    const std::string text =
        header + "\n" + std::to_string(usage.bytes) + " " + std::to_string(usage.count) + "\n";
    // The rename comes only after the contents are written and flushed, so readers find either the
    // old file or the complete new one.
    if (staged->fillWith(text) && staged->flush()) {
        static_cast<void>(
            staged->renameOver(directory.get(), maildir, std::string(quotaFileName)));
    }
}

}  // namespace

// An empty path, a missing file and an unknown header all admit the message; failing to read or
// count is returned as a failure.
fileio::Done admitToQuota(const std::string& maildir, std::int64_t bytes) {
    if (maildir.empty()) {
        return {};
    }
    QuotaFile quota;
    fileio::Result<Read> read = readQuotaFile(fileio::pathIn(maildir, quotaFileName), quota);
    if (!read) {
        return std::move(read).failure();
    }
    if (*read != Read::read) {
        return {};
    }
    if (!quota.trusted) {
        bool settled = false;
        for (int attempt = 0; attempt < countAttempts && !settled; ++attempt) {
            fileio::Result<Usage> counted = countMaildir(maildir, settled);
            if (!counted) {
                return std::move(counted).failure();
            }
            // Each attempt replaces the usage, so nothing is counted twice.
            quota.usage = *counted;
        }
        if (settled) {
            writeRecount(maildir, quota.header, quota.usage);
        }
    }
    // The message is judged as if already stored: with 800 bytes used of 1000, one of 200 bytes
    // fits and one of 201 is refused.
    const Usage after{quota.usage.bytes + bytes, quota.usage.count + 1};
    if (!over(after, quota.limits)) {
        return {};
    }
    return fileio::Failure{
        "over quota:", maildir, 0,
        "holds " + std::to_string(quota.usage.bytes) + " bytes in " +
            std::to_string(quota.usage.count) + " messages of at most " +
            (quota.limits.bytes > 0 ? std::to_string(quota.limits.bytes) : "any") + " bytes and " +
            (quota.limits.count > 0 ? std::to_string(quota.limits.count) : "any") +
            " messages, and the message has " + std::to_string(bytes) + " bytes"};
}

// Negative values record removals: -1234 and -1 append "-1234 -1". Nothing is reported when this
// fails, and a file that does not exist is not created.
void recordQuotaChange(const std::string& maildir, std::int64_t bytes,
                       std::int64_t count) noexcept {
    if (maildir.empty()) {
        return;
    }
    const fileio::UniqueFd directory =
        fileio::openAt(AT_FDCWD, maildir.c_str(), O_PATH | O_DIRECTORY);
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link;
    // the check below turns away whatever else is not a regular file.
    const fileio::UniqueFd file =
        directory ? fileio::openAt(directory.get(), quotaFileName.data(),
                                   O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK)
                  : fileio::UniqueFd();
    struct stat status {};
    if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return;
    }
    // One write: appends of several programs never interleave.
    std::array<char, 48> line{};
    // One byte is held back for the newline. Two 64-bit numbers take at most 20 characters each,
    // so the longest line has 42 of the 48 bytes.
    char* const last = line.data() + line.size() - 1;
    const auto written = std::to_chars(line.data(), last, bytes);
    if (written.ec != std::errc() || written.ptr >= last) {
        return;
    }
    char* end = written.ptr;
    *end++ = ' ';
    const auto counted = std::to_chars(end, last, count);
    if (counted.ec != std::errc()) {
        return;
    }
    end = counted.ptr;
    *end++ = '\n';
    static_cast<void>(
        fileio::writeAll(file.get(), line.data(), static_cast<std::size_t>(end - line.data())));
}

}  // namespace zu::maildir
