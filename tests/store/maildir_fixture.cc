/*
 * Reads and inspects mail directories on disk for the store tests, and works out the times that
 * their clock reports. The listing helpers build on entriesOf, whose sorted names make results
 * repeatable; messageFiles joins new/ and cur/, and filesWithUnique filters that list. Time
 * arithmetic turns a timespec into one signed count of nanoseconds, works on it and converts back,
 * and TestEnvironment stores its clock in that same form. The path-based readers throw when a file
 * cannot be opened or examined, while readAll and the contentOf overloads return an empty
 * optional, so a test can check for the failure itself.
 */
#include "maildir_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace store_test {

namespace {

// lstat describes a symbolic link itself, not its target. A path that cannot be examined yields
// "gone" instead of an exception, so a snapshot still completes if an entry vanishes during the
// walk.
std::string describe(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return "gone";
    }
    std::ostringstream out;
    out << std::oct << st.st_mode << std::dec << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec
        << '.' << st.st_mtim.tv_nsec;
    return out.str();
}

struct stat statusOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + path.string());
    }
    return st;
}

// Strict: two equal times are not later than each other, which awaitLaterFileTime relies on to
// keep waiting within one clock tick.
bool later(const timespec& a, const timespec& b) noexcept {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;

std::int64_t toNanoseconds(const timespec& time) noexcept {
    // The cast comes before the multiplication so that the product is computed in 64 bits even
    // where time_t is narrower. The count reaches about 292 years either side of 1970.
    return static_cast<std::int64_t>(time.tv_sec) * nanosecondsPerSecond + time.tv_nsec;
}

timespec fromNanoseconds(std::int64_t nanoseconds) noexcept {
    std::int64_t seconds = nanoseconds / nanosecondsPerSecond;
    std::int64_t rest = nanoseconds % nanosecondsPerSecond;
    // Division truncates toward zero, but tv_nsec must lie in 0 to 999,999,999. For -1 the
    // division gives 0 seconds and rest -1, which becomes -1 seconds and 999,999,999 nanoseconds.
    if (rest < 0) {
        rest += nanosecondsPerSecond;
        --seconds;
    }
    return timespec{static_cast<time_t>(seconds), static_cast<long>(rest)};
}

timespec wallClock() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

}  // namespace

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::string> readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = zu::fileio::readSome(fd, buffer, sizeof buffer);
        // A failure discards the bytes gathered so far, so a caller never mistakes a partial read
        // for the whole content.
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::vector<std::string> entriesOf(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TreeSnapshot snapshotTree(const fs::path& root) {
    TreeSnapshot snapshot;
    // The root gets its own entry because the recursive walk yields only what lies below it.
    snapshot["."] = describe(root);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        snapshot[fs::relative(entry.path(), root).string()] = describe(entry.path());
    }
    return snapshot;
}

std::multiset<std::string> contentsIn(const fs::path& dir) {
    // A multiset keeps duplicates, so losing one of two messages with identical bytes still shows.
    std::multiset<std::string> contents;
    for (const std::string& name : entriesOf(dir)) {
        contents.insert(readFile(dir / name));
    }
    return contents;
}

std::vector<std::string> messageFiles(const fs::path& maildir) {
    std::vector<std::string> files;
    for (const char* subdir : {"new", "cur"}) {
        for (const std::string& name : entriesOf(maildir / subdir)) {
            files.push_back(std::string(subdir) + "/" + name);
        }
    }
    return files;
}

std::vector<std::string> filesWithUnique(const fs::path& maildir, std::string_view unique) {
    std::vector<std::string> files = messageFiles(maildir);
    std::erase_if(files, [&](const std::string& place) {
        const std::string_view name = std::string_view(place).substr(4);  // after "new/" or "cur/"
        // The unique name ends at the first colon: "cur/2.b:2,S" gives "2.b". Without a colon,
        // find returns npos and substr keeps the whole name.
        return name.substr(0, name.find(':')) != unique;
    });
    // Sorting by the full place puts cur/ ahead of new/, the reverse of messageFiles.
    std::sort(files.begin(), files.end());
    return files;
}

void emptyDirectory(const fs::path& dir) {
    // The names are collected before anything is removed, so the directory is not changed while it
    // is being iterated.
    for (const std::string& name : entriesOf(dir)) {
        fs::remove_all(dir / name);
    }
}

zu::fileio::UniqueFd openDirectory(const fs::path& dir) {
    // O_DIRECTORY makes the open fail when the path names something other than a directory.
    zu::fileio::UniqueFd fd = zu::fileio::openAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd) {
        throw std::runtime_error("cannot open " + dir.string());
    }
    return fd;
}

timespec latestDirectoryTime(const fs::path& maildir) {
    timespec latest{};
    for (const char* subdir : {"new", "cur"}) {
        const struct stat st = statusOf(maildir / subdir);
        for (const timespec& time : {st.st_mtim, st.st_ctim}) {
            if (later(time, latest)) {
                latest = time;
            }
        }
    }
    return latest;
}

void awaitLaterFileTime(const fs::path& maildir) {
    // Every change sets a change time, and no program can set one: a
    // change time later than the ones kept shows any change.
    timespec latest{};
    for (const char* subdir : {"new", "cur"}) {
        const timespec changed = statusOf(maildir / subdir).st_ctim;
        if (later(changed, latest)) {
            latest = changed;
        }
    }
    // The probe lies beside the Maildir, not in it, because creating it in new/ or cur/ would move
    // the very times being compared.
    const fs::path probe = maildir.parent_path() / ".file-time-probe";
    for (;;) {
        writeFile(probe, "");
        const struct stat st = statusOf(probe);
        fs::remove(probe);
        if (later(st.st_ctim, latest)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TestEnvironment::followWallClock(std::chrono::nanoseconds offset) noexcept {
    // offsetOrMoment_ is an offset while ownClock_ is false and an absolute time while it is true,
    // so a change of mode must replace both.
    offsetOrMoment_ = offset.count();
    ownClock_ = false;
}

void TestEnvironment::startAt(timespec moment, std::chrono::nanoseconds step) noexcept {
    offsetOrMoment_ = toNanoseconds(moment);
    stepPerReading_ = step.count();
    ownClock_ = true;
}

timespec TestEnvironment::now() const noexcept {
    ++readings_;
    if (ownClock_) {
        // fetch_add returns the value before the addition: with a step of 5 the readings are the
        // moment, then 5 and 10 nanoseconds after it. Being one atomic operation, it gives
        // concurrent readers different times when the step is not zero.
        return fromNanoseconds(offsetOrMoment_.fetch_add(stepPerReading_));
    }
    return fromNanoseconds(toNanoseconds(wallClock()) + offsetOrMoment_);
}

timespec shifted(timespec time, std::chrono::nanoseconds by) noexcept {
    return fromNanoseconds(toNanoseconds(time) + by.count());
}

std::chrono::nanoseconds between(timespec from, timespec to) noexcept {
    return std::chrono::nanoseconds(toNanoseconds(to) - toNanoseconds(from));
}

std::vector<std::string> MaildirTest::uniquesOf(zu::Mailbox& mailbox) {
    std::vector<std::string> uniques;
    for (std::int32_t n = 1; n <= mailbox.count(); ++n) {
        const std::optional<zu::MessageRef> message = mailbox.find(n);
        if (!message) {
            // A missing message fails the test without ending the loop. The result is then
            // shorter, and later positions no longer match message number minus one.
            ADD_FAILURE() << "message " << n << " of " << mailbox.count() << " not found";
            continue;
        }
        EXPECT_EQ(mailbox.numberOf(*message), n);
        uniques.emplace_back(mailbox.uidl(*message));
    }
    return uniques;
}

std::optional<std::string> MaildirTest::contentOf(zu::MailboxAccess& mailbox,
                                                  zu::MessageRef message) {
    zu::Result<zu::OpenedMessage> opened = mailbox.openFile(message);
    return opened ? readAll(opened->file.get()) : std::nullopt;
}

std::optional<std::string> MaildirTest::contentOf(zu::Mailbox& mailbox, std::int32_t number) {
    const std::optional<zu::MessageRef> message = mailbox.find(number);
    return message ? contentOf(mailbox, *message) : std::nullopt;
}

std::optional<std::string> MaildirTest::contentOf(zu::Mailbox& mailbox, std::string_view uidl) {
    const std::optional<zu::MessageRef> message = mailbox.find(zu::NameString(uidl));
    return message ? contentOf(mailbox, *message) : std::nullopt;
}

}  // namespace store_test
