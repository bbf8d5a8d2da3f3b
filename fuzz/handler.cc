// The package's entry points, driven with arbitrary argument counts and
// bytes against a small Maildir, through the real entry_points.cc and the
// handler frame, with the fake interpreter of fake_interpreter.cc.
//
// Every answer must be one the function can give, written whole into the
// result buffer (strlength = strlen, nothing past the NUL touched) with
// return code 0; the order in which arguments are taken decides which
// refusal comes first, and a refusal comes from nothing else; stems are
// written as tails 1..N, then 0 with N. What a call did to the Maildir must
// be what its answer says: nothing, or the one message stored, deleted,
// moved or renamed, or the one mailbox made. After every call ZuMailError
// must tell whether it failed and which function it was.
//
// Input: byte 0 picks the function, byte 1 the argument count (0..7), byte 2
// the pool's behaviour, byte 3 the result buffer, byte 4 which flush to disk
// fails (bits 0-1, 0: none) and the call made before (bits 2-7, see
// setLastFailure); then one control byte per argument (see takeArgument).
// Arguments the input does not reach get the function's ordinary value, so
// real work happens often.
//
// Everything is written below one temporary directory per process: the
// Maildir, the copy targets and the working directory during a call. After
// each call the whole directory is read again; what changed is rebuilt, so
// every input starts from the same state. Raw argument bytes have '/'
// replaced, so a relative path they form stays in that working directory.
//
// With ZU_FUZZ_SHOW set in the environment, each call's answer is printed,
// to see what the corpus reaches.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "fake_interpreter.h"
#include "input_reader.h"
#include "package/function_table.h"
#include "rexx/rexx.h"

extern "C" {
APIRET APIENTRY ZUSTOREMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUNUMMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZURETRMAILFILE(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZURETRMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZURETRHEAD(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZURETRSIZE(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLRETRMAILFILE(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLRETRMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLRETRHEAD(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLRETRSIZE(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUMAILLOADFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUMAILDROPFUNCS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUDELEMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLDELEMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUMOVEMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLMOVEMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUFLAGMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLFLAGMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZULISTMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZULISTMAILBOXES(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUCREATEMAILBOX(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUEXPUNGEMAIL(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZURETRFIELDS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUUIDLRETRFIELDS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZULISTFIELDS(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUMAILVERSION(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
APIRET APIENTRY ZUMAILERROR(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);
}

namespace {

// Flushes to disk as the store and the file copy make them. Durability is not
// what this fuzzer can see, and real flushes after every store would slow it
// down a hundredfold; the input can make one flush of a call fail instead,
// to reach what follows a failed flush.
struct Flushes {
    std::size_t failing = 0;  // which flush of the call fails, counting from 1
    std::size_t made = 0;
    bool failed = false;
    void reset(std::size_t failingFlush) {
        failing = failingFlush;
        made = 0;
        failed = false;
    }
};

Flushes& flushes() {
    static Flushes state;
    return state;
}

}  // namespace

extern "C" int fsync(int fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
        return -1;  // errno is EBADF, as from the real call
    }
    Flushes& state = flushes();
    if (++state.made == state.failing) {
        state.failed = true;
        errno = EIO;
        return -1;
    }
    return 0;
}

namespace {

namespace fs = std::filesystem;
using zu::fuzz::InputReader;
using zu::fuzz::interpreter;

constexpr std::size_t longestValue = 255;
constexpr std::size_t lastPeriodIndex = 116;
constexpr std::size_t resultCapacity = 256;
constexpr std::size_t guardBytes = 64;
constexpr unsigned char canary = 0xCB;
constexpr std::size_t mostArguments = 7;

constexpr std::string_view wrongCount = "1 Error: Wrong Number of Arguments.";
constexpr std::string_view cannotOpen = "2 Error: Cannot open mailbox.";
constexpr std::string_view closeFailed = "4 Error: Error closing mailbox.";
constexpr std::string_view notPresent = "5 Error: Message not present.";
constexpr std::string_view notDeleted = "6 Error: Message not deleted.";
constexpr std::string_view stemNotPresent = "7 Error: Stem variable not present.";
constexpr std::string_view errorStoringStem = "8 Error: Error storing stem variable.";
constexpr std::string_view tooLong = "10 Error: Argument too long.";
constexpr std::string_view cannotMove = "11 Error: Cannot move mail.";
constexpr std::string_view invalidFlags = "12 Error: Invalid flags.";
constexpr std::string_view cannotCreate = "13 Error: Cannot create mailbox.";
constexpr std::string_view invalidFieldName = "14 Error: Invalid field name.";
constexpr std::string_view mailboxCreated = "OK. Mailbox created.";
constexpr std::string_view mailboxExists = "OK. Mailbox exists.";

// What a function does with its arguments decides which answers it can give
// and what it may do to the Maildir.
enum class Work {
    store,
    count,
    copyToFile,
    lines,
    header,
    size,
    list,
    load,
    drop,
    remove,
    move,
    flag,
    listMail,
    listMailboxes,
    create,
    expunge,
    fields,
    listFields,
    version,
    lastFailure,
};

using EntryPoint = APIRET (*)(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING);

struct Function {
    const char* name;
    EntryPoint entry;
    ULONG least;
    ULONG most;
    Work work;
    bool byUidl;
};

constexpr ULONG any = ~ULONG{0};
constexpr std::array<Function, 28> functions = {{
    {"ZuStoreMail", ZUSTOREMAIL, 3, 3, Work::store, false},
    {"ZuNumMail", ZUNUMMAIL, 2, 2, Work::count, false},
    {"ZuRetrMailFile", ZURETRMAILFILE, 4, any, Work::copyToFile, false},
    {"ZuRetrMail", ZURETRMAIL, 4, any, Work::lines, false},
    {"ZuRetrHead", ZURETRHEAD, 4, 4, Work::header, false},
    {"ZuRetrSize", ZURETRSIZE, 3, 3, Work::size, false},
    {"ZuUidlMail", ZUUIDLMAIL, 3, 3, Work::list, false},
    {"ZuUidlRetrMailFile", ZUUIDLRETRMAILFILE, 4, any, Work::copyToFile, true},
    {"ZuUidlRetrMail", ZUUIDLRETRMAIL, 4, any, Work::lines, true},
    {"ZuUidlRetrHead", ZUUIDLRETRHEAD, 4, 4, Work::header, true},
    {"ZuUidlRetrSize", ZUUIDLRETRSIZE, 3, 3, Work::size, true},
    {"ZuMailLoadFuncs", ZUMAILLOADFUNCS, 0, 0, Work::load, false},
    {"ZuMailDropFuncs", ZUMAILDROPFUNCS, 0, 0, Work::drop, false},
    {"ZuDeleMail", ZUDELEMAIL, 3, 3, Work::remove, false},
    {"ZuUidlDeleMail", ZUUIDLDELEMAIL, 3, 3, Work::remove, true},
    {"ZuMoveMail", ZUMOVEMAIL, 4, 4, Work::move, false},
    {"ZuUidlMoveMail", ZUUIDLMOVEMAIL, 4, 4, Work::move, true},
    {"ZuFlagMail", ZUFLAGMAIL, 4, 4, Work::flag, false},
    {"ZuUidlFlagMail", ZUUIDLFLAGMAIL, 4, 4, Work::flag, true},
    {"ZuListMail", ZULISTMAIL, 3, 3, Work::listMail, false},
    {"ZuListMailboxes", ZULISTMAILBOXES, 2, 2, Work::listMailboxes, false},
    {"ZuCreateMailbox", ZUCREATEMAILBOX, 2, 2, Work::create, false},
    {"ZuExpungeMail", ZUEXPUNGEMAIL, 3, 3, Work::expunge, false},
    {"ZuRetrFields", ZURETRFIELDS, 5, 5, Work::fields, false},
    {"ZuUidlRetrFields", ZUUIDLRETRFIELDS, 5, 5, Work::fields, true},
    {"ZuListFields", ZULISTFIELDS, 4, 4, Work::listFields, false},
    {"ZuMailVersion", ZUMAILVERSION, 0, 0, Work::version, false},
    {"ZuMailError", ZUMAILERROR, 0, 0, Work::lastFailure, false},
}};

// The count rules above are this fuzzer's own reading; the names must be the
// package's, in its order, so a function added there is driven here too.
consteval bool namesFollowThePackage() {
    if (functions.size() != zu::functionTable.size()) {
        return false;
    }
    for (std::size_t i = 0; i < functions.size(); ++i) {
        if (std::string_view(functions[i].name) != zu::functionTable[i].name) {
            return false;
        }
    }
    return true;
}
static_assert(namesFollowThePackage(), "handler.cc must drive every function of the package");

consteval const Function& fuzzed(std::string_view name) {
    for (const Function& function : functions) {
        if (std::string_view(function.name) == name) {
            return function;
        }
    }
    throw "not a function of the package";
}

// Where a function takes each argument; none where it takes no such one.
constexpr std::size_t none = ~std::size_t{0};
struct Layout {
    std::size_t mailbox = none;
    std::size_t access = none;
    std::size_t stem = none;
    std::size_t message = none;
    std::size_t detail = none;  // the mail file, copy target, target mailbox, flags or names
};

constexpr Layout layoutOf(Work work) {
    switch (work) {
    case Work::store:
        return {.mailbox = 0, .access = 1, .detail = 2};
    case Work::count:
    case Work::create:
        return {.mailbox = 0, .access = 1};
    case Work::copyToFile:
        return {.mailbox = 0, .access = 1, .message = 3, .detail = 2};
    case Work::lines:
    case Work::header:
        return {.mailbox = 0, .access = 1, .stem = 2, .message = 3};
    case Work::size:
    case Work::remove:
        return {.mailbox = 0, .access = 1, .message = 2};
    case Work::list:
    case Work::listMail:
    case Work::expunge:
        return {.mailbox = 0, .access = 1, .stem = 2};
    case Work::move:
    case Work::flag:
        return {.mailbox = 0, .access = 1, .message = 2, .detail = 3};
    case Work::listMailboxes:
        return {.access = 0, .stem = 1};
    case Work::fields:
        return {.mailbox = 0, .access = 1, .stem = 2, .message = 3, .detail = 4};
    case Work::listFields:
        return {.mailbox = 0, .access = 1, .stem = 2, .detail = 3};
    case Work::load:
    case Work::drop:
    case Work::version:
    case Work::lastFailure:
        return {};
    }
    return {};
}

constexpr std::string_view firstUnique = "1700000000.M100P1Q1.fuzz";

// One entry of the fixture as the fuzzer compares it. Directory times are
// left out: a temporary entry made and removed again changes them and
// nothing else.
struct EntryFacts {
    mode_t mode = 0;  // type and permission bits
    off_t size = 0;   // regular files
    std::int64_t modifiedNs = 0;
    std::string linkTarget;

    [[nodiscard]] bool isRegular() const { return S_ISREG(mode); }
    [[nodiscard]] bool isDirectory() const { return S_ISDIR(mode); }
    friend bool operator==(const EntryFacts&, const EntryFacts&) = default;
};

// Every entry below a directory by its path relative to it ("new/x",
// ".Sent/cur"), links not followed.
using Tree = std::map<std::string, EntryFacts>;

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

void readTree(const std::string& directory, const std::string& prefix, Tree& into) {
    const std::unique_ptr<DIR, DirectoryCloser> listing(::opendir(directory.c_str()));
    if (!listing) {
        return;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = directory + "/" + name;
        struct stat status {};
        ZU_FUZZ_CHECK(::lstat(path.c_str(), &status) == 0);
        EntryFacts facts;
        facts.mode = status.st_mode & (S_IFMT | 07777);
        if (S_ISREG(status.st_mode)) {
            facts.size = status.st_size;
            facts.modifiedNs = status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec;
        } else if (S_ISLNK(status.st_mode)) {
            std::array<char, 4096> target{};
            const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
            facts.linkTarget.assign(target.data(),
                                    length > 0 ? static_cast<std::size_t>(length) : 0);
        }
        into.emplace(prefix + name, facts);
        if (S_ISDIR(status.st_mode)) {
            readTree(path, prefix + name + "/", into);
        }
    }
}

// The fixture as a call leaves it: the Maildir, the scratch directory, and
// any other entry of the temporary directory (there should be none).
struct FixtureState {
    Tree mail;
    Tree work;
    std::vector<std::string> others;
};

// The Maildir and scratch space, made once per process.
class Fixture {
public:
    Fixture() {
        char pattern[] = "/tmp/zu-fuzz-handler.XXXXXX";
        ZU_FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
        root_ = pattern;
        maildir_ = root_ / "mail";
        work_ = root_ / "work";
        refill();
        tidyWork();
        pristine_ = read();
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    [[nodiscard]] std::string maildir() const { return maildir_.string(); }
    [[nodiscard]] std::string source() const { return (work_ / "source.eml").string(); }
    [[nodiscard]] std::string target() const { return (work_ / "copy.eml").string(); }
    [[nodiscard]] std::string missingDirectoryTarget() const {
        return (work_ / "missing" / "copy.eml").string();
    }
    // An absolute path that does not exist, and stays inside the scratch
    // directory when a copy or a new Maildir is made there.
    [[nodiscard]] std::string missingPath() const { return (work_ / "nonexistent").string(); }
    [[nodiscard]] std::string newMaildir() const { return (work_ / "Maildir").string(); }
    [[nodiscard]] const fs::path& work() const { return work_; }

    // The state every input starts from.
    [[nodiscard]] const FixtureState& pristine() const { return pristine_; }

    [[nodiscard]] FixtureState read() const {
        FixtureState state;
        readTree(maildir_.string(), "", state.mail);
        readTree(work_.string(), "", state.work);
        for (const std::string& name : entries(root_)) {
            if (name != "mail" && name != "work") {
                state.others.push_back(name);
            }
        }
        return state;
    }

    // Puts back what a call changed, so that every input starts from the
    // same state and a crash reproduces from its input alone. Most calls
    // change nothing, and rebuilding the Maildir is a good part of a call's
    // cost, so only a part that differs is rebuilt.
    void restore(const FixtureState& after) {
        bool rebuilt = false;
        if (after.mail != pristine_.mail) {
            refill();
            rebuilt = true;
        }
        if (after.work != pristine_.work) {
            tidyWork();
            rebuilt = true;
        }
        for (const std::string& name : after.others) {
            fs::remove_all(root_ / name);
            rebuilt = true;
        }
        if (rebuilt) {
            pristine_ = read();
        }
    }

    // The messages of a mailbox of the fixture in delivery order, by path
    // relative to the Maildir; `box` is "" for INBOX, ".Sent/" for Sent.
    [[nodiscard]] static std::vector<std::string> deliveryOrder(std::string_view box) {
        if (box.empty()) {
            return {"new/1700000000.M100P1Q1.fuzz", "cur/1700000001.M200P1Q2.fuzz:2,S",
                    "cur/1700000001.M200P1Q3.fuzz:2,"};
        }
        if (box == ".Sent/") {
            return {".Sent/cur/1700000001.M200P1Q3.fuzz:2,",
                    ".Sent/cur/1700000004.M1P1Q4.fuzz:2,S"};
        }
        return {};
    }

private:
    static std::vector<std::string> entries(const fs::path& directory) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    static void write(const fs::path& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ZU_FUZZ_CHECK(out.good());
    }

    static void makeMailbox(const fs::path& mailbox) {
        for (const char* sub : {"cur", "new", "tmp"}) {
            fs::create_directories(mailbox / sub);
        }
    }

    void refill() {
        fs::remove_all(maildir_);
        makeMailbox(maildir_);
        write(maildir_ / "new" / firstUnique,
              "From: ann@example.org\nSubject: one\n\nFirst body line.\n");
        std::string second = "Subject: two\r\nX-Long: " + std::string(5000, 'x');
        second += "\r\n\r\nBody with a NUL ";
        second += '\0';
        second += " inside\x1a";
        write(maildir_ / "cur" / "1700000001.M200P1Q2.fuzz:2,S", second);
        write(maildir_ / "cur" / "1700000001.M200P1Q3.fuzz:2,", "Header with no end");
        // Entries that are not messages.
        write(maildir_ / "new" / ".hidden", "not a message\n");
        fs::create_symlink(firstUnique, maildir_ / "new" / "1700000002.link");
        fs::create_directories(maildir_ / "cur" / "1700000003.directory");

        const fs::path sent = maildir_ / ".Sent";
        makeMailbox(sent);
        write(sent / "cur" / "1700000004.M1P1Q4.fuzz:2,S", "Subject: sent\n\nhi\n");
        // The file name of an INBOX message: a move between the two must
        // never replace one with the other.
        write(sent / "cur" / "1700000001.M200P1Q3.fuzz:2,", "Subject: twin\n\nin Sent\n");
    }

    void tidyWork() {
        fs::remove_all(work_);
        fs::create_directories(work_);
        write(source(), "From: bob@example.org\nSubject: stored\n\nStored body.\n");
    }

    fs::path root_;
    fs::path maildir_;
    fs::path work_;
    FixtureState pristine_;
};

std::string withoutSlashes(std::string text) {
    for (char& c : text) {
        if (c == '/') {
            c = '_';
        }
    }
    return text;
}

std::string ordinaryValue(const Fixture& fixture, const Function& function, std::size_t position) {
    const Layout layout = layoutOf(function.work);
    const std::string message = function.byUidl ? std::string(firstUnique) : "1";
    if (position == layout.mailbox) {
        return function.work == Work::create ? "Archive" : "INBOX";
    }
    if (position == layout.access) {
        return fixture.maildir();
    }
    if (position == layout.stem) {
        return function.work == Work::list            ? "IDS."
               : function.work == Work::listMailboxes ? "BOXES."
               : function.work == Work::expunge       ? "GONE."
                                                      : "MSG.";
    }
    if (position == layout.message) {
        return message;
    }
    if (position == layout.detail) {
        switch (function.work) {
        case Work::store:
            return fixture.source();
        case Work::copyToFile:
            return fixture.target();
        case Work::move:
            return "Sent";
        case Work::fields:
        case Work::listFields:
            return "Subject x-long SUBJECT";
        default:
            return "FS";
        }
    }
    // Arguments past a function's own, for counts it may refuse.
    switch (position) {
    case 0:
        return "INBOX";
    case 1:
        return fixture.maildir();
    case 2:
        return "MSG.";
    case 3:
        return message;
    case 4:
        return "delete";
    default:
        return "x";
    }
}

// New words go at the end, so the seeds keep the words they pick.
std::vector<std::string> dictionary(const Fixture& fixture) {
    return {"", "INBOX", "inbox", "Sent", "INBOX.Sent", "INBOX.", "..", ".Sent", "Nope",
            fixture.maildir(), fixture.maildir() + "/", fixture.missingPath(), fixture.source(),
            fixture.target(), fixture.missingDirectoryTarget(), fixture.work().string(),
            "MSG.", "m", "1X.", "a.b.c", "1", "2", "3", "4", "0", "-1", " +2", "4294967297",
            "delete", "DELETE", "delete ", std::string(firstUnique),
            "1700000001.M200P1Q2.fuzz", "1700000001.M200P1Q3.fuzz", "1700000004.M1P1Q4.fuzz",
            "Archive", "INBOX.Archive", "inbox.Sent", "Sent.Old", "FS", "DFPRST", "SRa", "zzS",
            "SX", "s:", "S S", "BOXES.", fixture.newMaildir(), "+S", "-S", "+RT-S", "+S-",
            "S+T", "+S-S", "-a+S", "Subject", "subject From", "Subject:", "X-Long x-none", "  ",
            "Sub\tject"};
}

// One argument as the interpreter would pass it: the bytes in a block of
// exactly strlength bytes, so that a read past the length is caught, or a
// null strptr.
struct Argument {
    std::unique_ptr<char[]> bytes;
    std::size_t length = 0;
    bool null = false;
    [[nodiscard]] std::string_view value() const {  // bytes before the first NUL
        if (null) {
            return {};
        }
        const std::string_view all(bytes.get(), length);
        return all.substr(0, all.find('\0'));
    }
};

Argument makeArgument(std::string_view text) {
    Argument argument;
    argument.length = text.size();
    argument.bytes = std::make_unique<char[]>(text.size());
    std::memcpy(argument.bytes.get(), text.data(), text.size());
    return argument;
}

// Control byte % 8: 0-2 the ordinary value, 3 a null strptr, 4 raw bytes
// (two length bytes, 0..600), 5 a dictionary entry, 6 the ordinary value
// with a NUL and raw bytes behind it, 7 one byte repeated 250..265 times.
Argument takeArgument(InputReader& input, const Fixture& fixture, const Function& function,
                      std::size_t position) {
    if (input.empty()) {
        return makeArgument(ordinaryValue(fixture, function, position));
    }
    const std::uint8_t control = input.byte();
    switch (control % 8) {
    case 3: {
        Argument argument;
        argument.null = true;
        argument.length = control >> 3;
        return argument;
    }
    case 4: {
        const std::size_t length = (input.byte() << 8 | input.byte()) % 601;
        return makeArgument(withoutSlashes(input.bytes(length)));
    }
    case 5: {
        static const std::vector<std::string> words = dictionary(fixture);
        return makeArgument(words[input.byte() % words.size()]);
    }
    case 6: {
        std::string text = ordinaryValue(fixture, function, position);
        text.push_back('\0');
        text += input.bytes(input.byte() % 16);
        return makeArgument(text);
    }
    case 7: {
        const std::size_t length = 250 + input.byte() % 16;
        const char repeated = static_cast<char>(input.byte());
        return makeArgument(withoutSlashes(std::string(length, repeated)));
    }
    default:
        return makeArgument(ordinaryValue(fixture, function, position));
    }
}

// The result buffer sits at the start of a larger block filled with a
// canary; everything behind the answer's NUL must keep it.
class ResultBlock {
public:
    explicit ResultBlock(std::uint8_t mode) : block_(std::make_unique<unsigned char[]>(size)) {
        std::memset(block_.get(), canary, size);
        result_.strptr = reinterpret_cast<char*>(block_.get());
        result_.strlength = resultCapacity;
        if (mode % 8 == 6) {
            result_.strlength = mode >> 3;  // shorter than some answers
        } else if (mode % 8 == 7) {
            result_.strptr = nullptr;
        }
    }
    [[nodiscard]] PRXSTRING get() { return &result_; }

    // The answer text; checks it is whole and nothing else was written.
    [[nodiscard]] std::string_view check() const {
        ZU_FUZZ_CHECK(result_.strptr != nullptr);
        const auto* own = reinterpret_cast<const char*>(block_.get());
        const std::size_t untouchedFrom =
            result_.strptr == own ? result_.strlength + 1 : 0;  // else a new buffer was taken
        if (result_.strptr != own) {
            bool fromInterpreter = false;
            for (void* allocated : interpreter().allocations) {
                fromInterpreter = fromInterpreter || allocated == result_.strptr;
            }
            ZU_FUZZ_CHECK(fromInterpreter);
        } else {
            ZU_FUZZ_CHECK(result_.strlength < resultCapacity);
        }
        for (std::size_t i = untouchedFrom; i < size; ++i) {
            ZU_FUZZ_CHECK(block_[i] == canary);
        }
        ZU_FUZZ_CHECK(std::strlen(result_.strptr) == result_.strlength);
        return {result_.strptr, result_.strlength};
    }

private:
    static constexpr std::size_t size = resultCapacity + guardBytes;
    std::unique_ptr<unsigned char[]> block_;
    RXSTRING result_{};
};

// Calls an entry point the way the interpreter does, with empty arguments;
// the answer stays valid until the interpreter's allocations are freed.
std::string callWithoutArguments(const Function& function, std::size_t count) {
    std::array<RXSTRING, mostArguments> argv{};
    ResultBlock result(0);
    ZU_FUZZ_CHECK(function.entry(function.name, static_cast<ULONG>(count), argv.data(), "SESSION",
                                 result.get()) == 0);
    return std::string(result.check());
}

bool isDecimal(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) {
        return false;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

// "OK. N messages." gives N, as "OK. N mailboxes." does with that tail.
std::optional<long> countIn(std::string_view answer, std::string_view tail = " messages.") {
    constexpr std::string_view head = "OK. ";
    if (answer.size() <= head.size() + tail.size() || answer.substr(0, head.size()) != head ||
        answer.substr(answer.size() - tail.size()) != tail) {
        return std::nullopt;
    }
    const std::string_view digits =
        answer.substr(head.size(), answer.size() - head.size() - tail.size());
    if (!isDecimal(digits) || digits.size() > 10) {
        return std::nullopt;
    }
    return std::stol(std::string(digits));
}

std::optional<long> mailboxCount(std::string_view answer) {
    return countIn(answer, " mailboxes.");
}

std::optional<long> deletedCount(std::string_view answer) {
    return countIn(answer, " messages deleted.");
}

bool isOneOf(std::string_view answer, std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) {
        if (answer == text) {
            return true;
        }
    }
    return false;
}

std::string version() { return std::string("zuvovade ") + ZU_FUZZ_VERSION; }

bool isPossibleAnswer(Work work, std::string_view answer) {
    switch (work) {
    case Work::store:
        return isOneOf(answer, {cannotOpen, "3 Error: Cannot store mail.", closeFailed, tooLong,
                                "OK. Mail stored."});
    case Work::count:
        return isOneOf(answer, {cannotOpen, closeFailed, tooLong}) || countIn(answer);
    case Work::copyToFile:
        return isOneOf(answer, {cannotOpen, closeFailed, notPresent, notDeleted,
                                "9 Error: Cannot copy mail.", tooLong, "OK. Mail retrieved."});
    case Work::lines:
        return isOneOf(answer, {cannotOpen, closeFailed, notPresent, notDeleted, stemNotPresent,
                                errorStoringStem, tooLong, "OK. Mail retrieved."});
    case Work::header:
        return isOneOf(answer, {cannotOpen, closeFailed, notPresent, stemNotPresent,
                                errorStoringStem, tooLong, "OK. Headers retrieved."});
    case Work::size:
        return answer == "-1" || isDecimal(answer);
    case Work::list:
    case Work::listMail:
        return isOneOf(answer, {cannotOpen, closeFailed, stemNotPresent, errorStoringStem,
                                tooLong}) ||
               countIn(answer);
    case Work::load:
        return answer == "OK. Functions loaded.";
    case Work::drop:
        return answer == "OK. Functions dropped.";
    case Work::remove:
        return isOneOf(answer, {cannotOpen, closeFailed, notPresent, notDeleted, tooLong,
                                "OK. Mail deleted."});
    case Work::move:
        return isOneOf(answer, {cannotOpen, closeFailed, notPresent, tooLong, cannotMove,
                                "OK. Mail moved."});
    case Work::flag:
        return isOneOf(answer, {cannotOpen, closeFailed, notPresent, tooLong, cannotMove,
                                invalidFlags, "OK. Flags set."});
    case Work::listMailboxes:
        return isOneOf(answer, {cannotOpen, stemNotPresent, errorStoringStem, tooLong}) ||
               mailboxCount(answer);
    case Work::create:
        return isOneOf(answer, {tooLong, cannotCreate, mailboxCreated, mailboxExists});
    case Work::expunge:
        return isOneOf(answer, {cannotOpen, closeFailed, notDeleted, stemNotPresent, tooLong}) ||
               deletedCount(answer);
    case Work::fields:
        return isOneOf(answer, {cannotOpen, closeFailed, notPresent, stemNotPresent,
                                errorStoringStem, tooLong, invalidFieldName,
                                "OK. Fields retrieved."});
    case Work::listFields:
        return isOneOf(answer, {cannotOpen, closeFailed, stemNotPresent, errorStoringStem,
                                tooLong, invalidFieldName}) ||
               countIn(answer);
    case Work::version:
        return answer == version();
    case Work::lastFailure:
        return true;  // checked against the call before it
    }
    return false;
}

// A failure answer: a numbered error, or "-1" from a size.
bool isFailure(std::string_view answer) {
    if (answer == "-1") {
        return true;
    }
    std::size_t digits = 0;
    while (digits < answer.size() && answer[digits] >= '0' && answer[digits] <= '9') {
        ++digits;
    }
    return digits > 0 && answer.substr(digits, 8) == " Error: ";
}

// Maildir flags and keywords, as the flag functions take them.
bool areFlags(std::string_view letters) {
    for (const char c : letters) {
        if (std::string_view("DFPRST").find(c) == std::string_view::npos && (c < 'a' || c > 'z')) {
            return false;
        }
    }
    return true;
}

// A flags argument as the flag functions read it: plain letters, set
// exactly, or groups of letters each after a + or a -, added and removed,
// no letter both; nothing when it is neither.
struct FlagsAsked {
    bool change = false;
    std::string exact;
    std::string added;
    std::string removed;
};

bool isSign(char c) { return c == '+' || c == '-'; }

std::optional<FlagsAsked> flagsAsked(std::string_view argument) {
    FlagsAsked asked;
    if (argument.empty() || !isSign(argument.front())) {
        asked.exact = argument;
        return areFlags(argument) ? std::optional(asked) : std::nullopt;
    }
    asked.change = true;
    std::size_t at = 0;
    while (at < argument.size()) {
        const char sign = argument[at++];
        const std::size_t start = at;
        while (at < argument.size() && !isSign(argument[at])) {
            ++at;
        }
        const std::string_view letters = argument.substr(start, at - start);
        if (letters.empty() || !areFlags(letters)) {
            return std::nullopt;
        }
        (sign == '+' ? asked.added : asked.removed) += letters;
    }
    for (const char c : asked.added) {
        if (asked.removed.find(c) != std::string::npos) {
            return std::nullopt;
        }
    }
    return asked;
}

// The letters as a file name carries them: each once, in byte order.
std::string sortedFlags(std::string_view letters) {
    std::array<bool, 256> present{};
    for (const char c : letters) {
        present[static_cast<unsigned char>(c)] = true;
    }
    std::string sorted;
    for (std::size_t c = 0; c < present.size(); ++c) {
        if (present[c]) {
            sorted += static_cast<char>(c);
        }
    }
    return sorted;
}

// Field names separated by blanks; each printable ASCII without a colon.
bool areFieldNames(std::string_view names) {
    for (const char c : names) {
        const auto byte = static_cast<unsigned char>(c);
        if (c != ' ' && (byte < 33 || byte > 126 || c == ':')) {
            return false;
        }
    }
    return true;
}

// The names a field function asks for, repeats included.
std::vector<std::string> fieldNames(std::string_view names) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = std::min(names.find(' ', at), names.size());
        if (end > at) {
            words.emplace_back(names.substr(at, end - at));
        }
        at = end + 1;
    }
    return words;
}

// The answer the order of work fixes before any mailbox is opened: the
// mailbox name and the access value first, then in each function's order the
// stem, the message and the rest, each refused as too long on its own, a
// stem without a period as no stem, and flags with another letter as
// invalid.
std::optional<std::string_view> refusalBeforeOpening(const Function& function,
                                                     const std::vector<Argument>& arguments) {
    const auto value = [&](std::size_t i) { return arguments[i].value(); };
    const auto anyTooLong = [&](std::initializer_list<std::size_t> positions) {
        for (const std::size_t i : positions) {
            if (value(i).size() > longestValue) {
                return true;
            }
        }
        return false;
    };
    const auto stemRefusal = [&](std::size_t i) -> std::optional<std::string_view> {
        const std::size_t period = value(i).find('.');
        if (period == std::string_view::npos) {
            return stemNotPresent;
        }
        if (period > lastPeriodIndex) {
            return tooLong;
        }
        return std::nullopt;
    };
    switch (function.work) {
    case Work::lines:
    case Work::header:
        if (anyTooLong({0, 1})) {
            return tooLong;
        }
        if (const auto refused = stemRefusal(2)) {
            return refused;
        }
        return anyTooLong({3}) ? std::optional(tooLong) : std::nullopt;
    case Work::list:
    case Work::listMail:
    case Work::expunge:
        return anyTooLong({0, 1}) ? std::optional(tooLong) : stemRefusal(2);
    case Work::listMailboxes:
        return anyTooLong({0}) ? std::optional(tooLong) : stemRefusal(1);
    case Work::fields:
    case Work::listFields: {
        if (anyTooLong({0, 1})) {
            return tooLong;
        }
        if (const auto refused = stemRefusal(2)) {
            return refused;
        }
        const std::size_t names = function.work == Work::fields ? 4 : 3;
        if (function.work == Work::fields && anyTooLong({3})) {
            return tooLong;
        }
        if (anyTooLong({names})) {
            return tooLong;
        }
        return areFieldNames(value(names)) ? std::nullopt : std::optional(invalidFieldName);
    }
    case Work::count:
    case Work::create:
        return anyTooLong({0, 1}) ? std::optional(tooLong) : std::nullopt;
    case Work::store:
    case Work::remove:
        return anyTooLong({0, 1, 2}) ? std::optional(tooLong) : std::nullopt;
    case Work::size:
        return anyTooLong({0, 1, 2}) ? std::optional<std::string_view>("-1") : std::nullopt;
    case Work::copyToFile:
    case Work::move:
        return anyTooLong({0, 1, 2, 3}) ? std::optional(tooLong) : std::nullopt;
    case Work::flag:
        if (anyTooLong({0, 1, 2, 3})) {
            return tooLong;
        }
        return flagsAsked(value(3)) ? std::nullopt : std::optional(invalidFlags);
    case Work::load:
    case Work::drop:
    case Work::version:
    case Work::lastFailure:
        return std::nullopt;
    }
    return std::nullopt;
}

// ZuExpungeMail reads its list from the stem the procedure set before the
// call: tail 0 counts the identifiers in tails 1 to n. The input chooses
// each of them, among values that name a message, name none, are too long
// for an identifier, or are not set at all.
constexpr std::size_t roomForListed = longestValue + 1;  // what a fetch of a tail is given

std::string stemPrefix(std::string_view stem) {
    const std::size_t period = stem.find('.');
    return period == std::string_view::npos ? std::string() : std::string(stem.substr(0, period + 1));
}

void presetIdentifiers(InputReader& input, std::string_view stem) {
    const std::string prefix = stemPrefix(stem);
    if (prefix.empty()) {
        return;
    }
    auto& variables = interpreter().variables;
    if (input.empty()) {
        variables[prefix + "0"] = "2";
        variables[prefix + "1"] = std::string(firstUnique);
        variables[prefix + "2"] = "1700000001.M200P1Q3.fuzz";
        return;
    }
    const std::uint8_t shape = input.byte();
    const std::size_t count = (shape >> 3) % 5;
    const std::string counted = std::to_string(count);
    switch (shape % 8) {
    case 0:
        break;  // tail 0 not set
    case 1:
        variables[prefix + "0"] = counted;
        break;
    case 2:
        variables[prefix + "0"] = " " + counted + "\t";
        break;
    case 3:
        variables[prefix + "0"] = "0" + counted;
        break;
    case 4:
        variables[prefix + "0"] = std::to_string(count + 1);  // one tail more than set
        break;
    case 5:
        variables[prefix + "0"] = "x";
        break;
    case 6:
        variables[prefix + "0"] = "-1";
        break;
    default:
        variables[prefix + "0"] = std::string(300, '9');
        break;
    }
    const std::array<std::string, 7> words = {
        std::string(firstUnique), "1700000001.M200P1Q2.fuzz", "1700000001.M200P1Q3.fuzz",
        "1700000004.M1P1Q4.fuzz",  "nope",  "",  std::string(300, 'x')};
    for (std::size_t tail = 1; tail <= count; ++tail) {
        const std::uint8_t choice = input.byte();
        if (choice % 8 < words.size()) {
            variables[prefix + std::to_string(tail)] = words[choice % 8];
        }
    }
}

// What the list gives: the identifiers, repeats as one, and those of no
// message left out later by the mailbox; or that the list is refused (tail
// 0 not set or not a count, a counted tail not set).
struct ListedIdentifiers {
    bool refused = false;
    std::size_t count = 0;
    std::set<std::string> identifiers;
};

std::optional<std::size_t> listCount(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > 9) {
        return std::nullopt;  // the preset counts are short; longer ones are not counts here
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    return std::stoul(std::string(text));
}

ListedIdentifiers listedIdentifiers(std::string_view stem) {
    ListedIdentifiers listed;
    const std::string prefix = stemPrefix(stem);
    const auto& variables = interpreter().variables;
    const auto head = variables.find(prefix + "0");
    const std::optional<std::size_t> count =
        head == variables.end() || head->second.size() > roomForListed
            ? std::nullopt
            : listCount(head->second);
    if (!count) {
        listed.refused = true;
        return listed;
    }
    listed.count = *count;
    for (std::size_t tail = 1; tail <= *count; ++tail) {
        const auto value = variables.find(prefix + std::to_string(tail));
        if (value == variables.end()) {
            listed.refused = true;
            return listed;
        }
        if (!value->second.empty() && value->second.size() <= roomForListed) {
            listed.identifiers.insert(value->second);
        }
    }
    return listed;
}

// ZuExpungeMail sets nothing; it reads tail 0 and then the tails it counts,
// in order, all of them unless the list is refused.
void checkListFetches(std::string_view stem, const ListedIdentifiers& listed,
                      std::string_view answer) {
    const auto& fake = interpreter();
    const std::string prefix = stemPrefix(stem);
    ZU_FUZZ_CHECK(fake.requests.empty());
    ZU_FUZZ_CHECK(fake.fetches.size() <= listed.count + 1);
    for (std::size_t i = 0; i < fake.fetches.size(); ++i) {
        ZU_FUZZ_CHECK(fake.fetches[i].name == prefix + std::to_string(i));
    }
    if (!listed.refused && answer != tooLong && answer != stemNotPresent) {
        ZU_FUZZ_CHECK(fake.fetches.size() == listed.count + 1);
    }
}

// The tails a stem function set, in order (tail 1 first).
std::vector<std::string> tailValues(std::string_view prefix) {
    std::vector<std::string> values;
    for (const auto& request : interpreter().requests) {
        if (request.name == std::string(prefix) + std::to_string(values.size() + 1)) {
            values.push_back(request.value);
        }
    }
    return values;
}

// ZuListFields: row after row, tail n (the identifier) and then its fields
// n.1 to n.k, each field that was stored followed by a fetch of tail n; and,
// when all went well, tail 0 with the number of rows last.
void checkRowRequests(std::string_view stem, std::size_t fields, std::string_view answer) {
    const auto& fake = interpreter();
    const std::string prefix(stem.substr(0, stem.find('.') + 1));
    std::size_t row = 0;
    std::size_t field = fields;  // the row before the first is complete
    std::size_t fetch = 0;
    for (std::size_t i = 0; i < fake.requests.size(); ++i) {
        const std::string& name = fake.requests[i].name;
        const bool last = i + 1 == fake.requests.size();
        if (field == fields && name == prefix + std::to_string(row + 1)) {
            ++row;
            field = 0;
        } else if (field < fields &&
                   name == prefix + std::to_string(row) + "." + std::to_string(field + 1)) {
            ++field;
            const bool stored = !(fake.refused && last);
            if (stored) {
                ZU_FUZZ_CHECK(fetch < fake.fetches.size());
                ZU_FUZZ_CHECK(fake.fetches[fetch].name == prefix + std::to_string(row));
                ZU_FUZZ_CHECK(fake.fetches[fetch].afterSets == i + 1);
                ++fetch;
            }
        } else {
            ZU_FUZZ_CHECK(last && name == prefix + "0" && field == fields);
        }
    }
    ZU_FUZZ_CHECK(fetch == fake.fetches.size());
    ZU_FUZZ_CHECK(fake.refused == (answer == errorStoringStem));
    if (answer.substr(0, 3) == "OK.") {
        ZU_FUZZ_CHECK(!fake.requests.empty());
        ZU_FUZZ_CHECK(fake.requests.back().value == std::to_string(row));
        ZU_FUZZ_CHECK(countIn(answer) == static_cast<long>(row));
    }
}

// Stem variables come as tails 1..k, each named by the stem's prefix, and,
// when all went well, tail 0 with k last.
void checkStemRequests(const Function& function, std::string_view stem, std::string_view answer) {
    const auto& fake = interpreter();
    const std::string prefix(stem.substr(0, stem.find('.') + 1));
    ZU_FUZZ_CHECK(fake.fetches.empty());
    // Without a refusal the count always comes last; a refused request is
    // the last one made, a tail or the count.
    for (std::size_t i = 0; i < fake.requests.size(); ++i) {
        const std::string& name = fake.requests[i].name;
        const bool last = i + 1 == fake.requests.size();
        const bool isCount = name == prefix + "0";
        const bool isTail = name == prefix + std::to_string(i + 1);
        if (!last) {
            ZU_FUZZ_CHECK(isTail);
        } else {
            ZU_FUZZ_CHECK(fake.refused ? isTail || isCount : isCount);
        }
    }
    ZU_FUZZ_CHECK(fake.refused == (answer == errorStoringStem));
    const bool succeeded = answer.substr(0, 3) == "OK.";
    if (!succeeded) {
        return;
    }
    ZU_FUZZ_CHECK(!fake.requests.empty());
    const std::size_t stored = fake.requests.size() - 1;
    ZU_FUZZ_CHECK(fake.requests.back().value == std::to_string(stored));
    switch (function.work) {
    case Work::list:
    case Work::listMail:
        ZU_FUZZ_CHECK(countIn(answer) == static_cast<long>(stored));
        break;
    case Work::listMailboxes:
        ZU_FUZZ_CHECK(mailboxCount(answer) == static_cast<long>(stored));
        break;
    case Work::header:
        for (std::size_t i = 0; i < stored; ++i) {
            ZU_FUZZ_CHECK(!fake.requests[i].value.empty());  // the header ends at an empty line
        }
        break;
    case Work::fields:
        // Unfolded, carriage returns removed, blanks stripped.
        for (std::size_t i = 0; i < stored; ++i) {
            const std::string& value = fake.requests[i].value;
            ZU_FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
            ZU_FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                            value.back() != ' ' && value.back() != '\t'));
        }
        break;
    case Work::lines:
        ZU_FUZZ_CHECK(stored >= 1);  // even an empty message has one (empty) line
        for (std::size_t i = 0; i < stored; ++i) {
            ZU_FUZZ_CHECK(fake.requests[i].value.size() <= 4095);
        }
        break;
    default:
        break;
    }
}

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool startsWithIgnoringCase(std::string_view text, std::string_view upper) {
    if (text.size() < upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < upper.size(); ++i) {
        if (asciiUpper(text[i]) != upper[i]) {
            return false;
        }
    }
    return true;
}

bool namesInbox(std::string_view name) {
    return name.empty() || (name.size() == 5 && startsWithIgnoringCase(name, "INBOX"));
}

// The directory a mailbox name opens, relative to the Maildir and with a
// trailing '/' ("" for INBOX, ".Sent/" for Sent and INBOX.Sent); nothing for
// a name that is refused.
std::optional<std::string> mailboxPrefix(std::string_view name) {
    if (namesInbox(name)) {
        return "";
    }
    if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 32 || byte == 127) {
            return std::nullopt;
        }
    }
    if (startsWithIgnoringCase(name, "INBOX.")) {
        name.remove_prefix(6);
    }
    return "." + std::string(name) + "/";
}

std::string_view fileNameOf(std::string_view path) { return path.substr(path.rfind('/') + 1); }
std::string_view uniqueOf(std::string_view fileName) {
    return fileName.substr(0, fileName.find(':'));
}

// The flags a message whose file is named `fileName` gets from what was
// asked: a change starts from the letters after ":2,", whatever they are.
std::string flagsAfter(const FlagsAsked& asked, std::string_view fileName) {
    if (!asked.change) {
        return sortedFlags(asked.exact);
    }
    const std::string_view info = fileName.substr(std::min(fileName.find(':'), fileName.size()));
    std::string letters(info.starts_with(":2,") ? info.substr(3) : "");
    letters += asked.added;
    std::erase_if(letters, [&](char c) { return asked.removed.find(c) != std::string::npos; });
    return sortedFlags(letters);
}

// A message of a mailbox as the package counts them: a regular file whose
// name does not start with '.', directly in its new/ or cur/.
bool isMessageOf(const Tree& tree, std::string_view box, const std::string& path) {
    const auto found = tree.find(path);
    if (found == tree.end() || !found->second.isRegular() || path.substr(0, box.size()) != box) {
        return false;
    }
    const std::string_view rest = std::string_view(path).substr(box.size());
    const bool inNewOrCur = rest.substr(0, 4) == "new/" || rest.substr(0, 4) == "cur/";
    const std::string_view name = rest.substr(4);
    return inNewOrCur && !name.empty() && name.front() != '.' &&
           name.find('/') == std::string_view::npos;
}

bool isMailbox(const Tree& tree, std::string_view box) {
    for (const char* sub : {"cur", "new"}) {
        const auto found = tree.find(std::string(box) + sub);
        if (found == tree.end() || !found->second.isDirectory()) {
            return false;
        }
    }
    return true;
}

std::size_t messagesIn(const Tree& tree, std::string_view box) {
    std::size_t count = 0;
    for (const auto& [path, facts] : tree) {
        count += isMessageOf(tree, box, path) ? 1 : 0;
    }
    return count;
}

// What differs between two readings of a tree: the paths whose entry went
// or changed, and those whose entry came or changed.
struct TreeChange {
    std::vector<std::string> removed;
    std::vector<std::string> added;
    [[nodiscard]] bool empty() const { return removed.empty() && added.empty(); }
};

TreeChange changeBetween(const Tree& before, const Tree& after) {
    TreeChange change;
    for (const auto& [path, facts] : before) {
        const auto now = after.find(path);
        if (now == after.end() || now->second != facts) {
            change.removed.push_back(path);
        }
    }
    for (const auto& [path, facts] : after) {
        const auto then = before.find(path);
        if (then == before.end() || then->second != facts) {
            change.added.push_back(path);
        }
    }
    return change;
}

// What a call may do to the mailbox its arguments name.
enum class Effect {
    none,
    storesOne,
    removesOne,
    removesListed,
    movesOne,
    renamesOne,
    makesMailbox
};

bool deletionRequested(std::size_t count, const std::vector<Argument>& arguments) {
    const std::string_view option = arguments[4].value();
    return count == 5 && option.size() == 6 && startsWithIgnoringCase(option, "DELETE");
}

Effect effectOf(const Function& function, std::size_t count,
                const std::vector<Argument>& arguments) {
    switch (function.work) {
    case Work::store:
        return Effect::storesOne;
    case Work::copyToFile:
    case Work::lines:
        return deletionRequested(count, arguments) ? Effect::removesOne : Effect::none;
    case Work::remove:
        return Effect::removesOne;
    case Work::expunge:
        return Effect::removesListed;
    case Work::move:
        return Effect::movesOne;
    case Work::flag:
        return Effect::renamesOne;
    case Work::create:
        return Effect::makesMailbox;
    default:
        return Effect::none;
    }
}

// The message a call acted on must be the one it was addressed by: the one
// with the identifier given, or the n-th in delivery order.
void checkAddressedMessage(const Function& function, std::string_view address,
                           std::string_view box, std::string_view path) {
    if (function.byUidl) {
        ZU_FUZZ_CHECK(uniqueOf(fileNameOf(path)) == address);
        return;
    }
    const std::vector<std::string> order = Fixture::deliveryOrder(box);
    if (isDecimal(address) && address.size() <= 2) {
        const auto number = static_cast<std::size_t>(std::stoul(std::string(address)));
        ZU_FUZZ_CHECK(number >= 1 && number <= order.size() && path == order[number - 1]);
    }
}

struct CallFacts {
    const Function& function;
    std::size_t count;
    const std::vector<Argument>& arguments;
    std::string_view answer;
};

// What the call did to the fixture's Maildir, named by the call's access
// value (`ours`), must be what its answer says: a success made the whole
// change, a failure none, unless an injected flush failed after the change.
void checkMaildirChange(const CallFacts& call, bool ours, const Tree& before, const Tree& after) {
    const TreeChange change = changeBetween(before, after);
    const Layout layout = layoutOf(call.function.work);
    const Effect effect = ours ? effectOf(call.function, call.count, call.arguments) : Effect::none;
    const std::optional<std::string> box =
        layout.mailbox == none ? std::nullopt
                               : mailboxPrefix(call.arguments[layout.mailbox].value());
    const bool succeeded = call.answer.substr(0, 3) == "OK.";
    const bool mustChange =
        succeeded && (effect == Effect::storesOne || effect == Effect::removesOne ||
                      effect == Effect::movesOne ||
                      (effect == Effect::removesListed && deletedCount(call.answer) > 0) ||
                      (effect == Effect::makesMailbox && call.answer == mailboxCreated));
    if (change.empty()) {
        ZU_FUZZ_CHECK(!mustChange);
        return;
    }
    ZU_FUZZ_CHECK(effect != Effect::none && box);
    ZU_FUZZ_CHECK(succeeded || flushes().failed);
    ZU_FUZZ_CHECK(call.answer != mailboxExists);
    const std::string_view address =
        layout.message == none ? std::string_view() : call.arguments[layout.message].value();
    switch (effect) {
    case Effect::storesOne: {
        ZU_FUZZ_CHECK(change.removed.empty() && change.added.size() == 1);
        const std::string& stored = change.added.front();
        ZU_FUZZ_CHECK(isMailbox(before, *box) && isMessageOf(after, *box, stored));
        ZU_FUZZ_CHECK(stored.substr(box->size(), 4) == "new/");
        break;
    }
    case Effect::removesOne: {
        ZU_FUZZ_CHECK(change.added.empty() && change.removed.size() == 1);
        const std::string& removed = change.removed.front();
        ZU_FUZZ_CHECK(isMessageOf(before, *box, removed) && !after.contains(removed));
        checkAddressedMessage(call.function, address, *box, removed);
        break;
    }
    case Effect::removesListed: {
        // Only messages of the mailbox that the list names; after a success
        // every one it names, as many as the answer counts.
        ZU_FUZZ_CHECK(change.added.empty());
        const ListedIdentifiers listed = listedIdentifiers(call.arguments[2].value());
        for (const std::string& removed : change.removed) {
            ZU_FUZZ_CHECK(isMessageOf(before, *box, removed) && !after.contains(removed));
            ZU_FUZZ_CHECK(listed.identifiers.contains(std::string(uniqueOf(fileNameOf(removed)))));
        }
        if (succeeded) {
            std::size_t named = 0;
            for (const auto& [path, facts] : before) {
                named += isMessageOf(before, *box, path) &&
                                 listed.identifiers.contains(
                                     std::string(uniqueOf(fileNameOf(path))))
                             ? 1
                             : 0;
            }
            ZU_FUZZ_CHECK(change.removed.size() == named);
            ZU_FUZZ_CHECK(deletedCount(call.answer) == static_cast<long>(named));
        }
        break;
    }
    case Effect::movesOne: {
        // The same file, name, place and times, in the target mailbox.
        ZU_FUZZ_CHECK(change.removed.size() == 1 && change.added.size() == 1);
        const std::string& from = change.removed.front();
        const std::string& to = change.added.front();
        const std::optional<std::string> target = mailboxPrefix(call.arguments[3].value());
        ZU_FUZZ_CHECK(target && *target != *box && isMailbox(before, *target));
        ZU_FUZZ_CHECK(isMessageOf(before, *box, from) && !after.contains(from));
        ZU_FUZZ_CHECK(to == *target + from.substr(box->size()) && !before.contains(to));
        ZU_FUZZ_CHECK(after.at(to) == before.at(from));
        checkAddressedMessage(call.function, address, *box, from);
        break;
    }
    case Effect::renamesOne: {
        // Into cur/, its identifier kept, carrying exactly the flags given,
        // or its own flags with the letters added and removed.
        ZU_FUZZ_CHECK(change.removed.size() == 1 && change.added.size() == 1);
        const std::string& from = change.removed.front();
        const std::string& to = change.added.front();
        ZU_FUZZ_CHECK(isMessageOf(before, *box, from) && !after.contains(from));
        const std::optional<FlagsAsked> asked = flagsAsked(call.arguments[3].value());
        ZU_FUZZ_CHECK(asked);
        const std::string expected = *box + "cur/" + std::string(uniqueOf(fileNameOf(from))) +
                                     ":2," + flagsAfter(*asked, fileNameOf(from));
        ZU_FUZZ_CHECK(to == expected && !before.contains(to));
        ZU_FUZZ_CHECK(after.at(to) == before.at(from));
        checkAddressedMessage(call.function, address, *box, from);
        break;
    }
    case Effect::makesMailbox:
        // Only what the mailbox lacked, inside it; a mailbox made whole.
        ZU_FUZZ_CHECK(change.removed.empty() && !box->empty());
        for (const std::string& path : change.added) {
            ZU_FUZZ_CHECK((path + "/").substr(0, box->size()) == *box);
        }
        if (succeeded) {
            for (const char* sub : {"cur", "new", "tmp"}) {
                ZU_FUZZ_CHECK(after.contains(*box + sub) && after.at(*box + sub).isDirectory());
            }
            ZU_FUZZ_CHECK(after.contains(*box + "maildirfolder"));
        }
        break;
    case Effect::none:
        break;
    }
}

// A mailbox's tmp/ is for the moment of a delivery, a copy or a creation;
// after any call it is empty, in the fixture and in any Maildir a call made.
void checkTmpEmpty(const Tree& tree) {
    for (const auto& [path, facts] : tree) {
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string_view parent = std::string_view(path).substr(0, slash + 1);
        if (parent != "tmp/" && !parent.ends_with("/tmp/")) {
            continue;
        }
        // A directory named tmp in no Maildir may hold anything.
        ZU_FUZZ_CHECK(!isMailbox(tree, parent.substr(0, parent.size() - 4)));
    }
}

// ListMail of a mailbox of the fixture: one line per message in delivery
// order, "size flags time identifier", flags "-" when there are none.
void checkMessageLines(std::string_view stem, const Tree& before, std::string_view box,
                       std::string_view answer) {
    std::vector<std::string> expected;
    for (const std::string& path : Fixture::deliveryOrder(box)) {
        const EntryFacts& facts = before.at(path);
        const std::string_view name = fileNameOf(path);
        const std::size_t info = name.find(":2,");
        const std::string_view flags = info == std::string_view::npos ? "" : name.substr(info + 3);
        expected.push_back(std::to_string(facts.size) + " " +
                           (flags.empty() ? std::string("-") : std::string(flags)) + " " +
                           std::to_string(facts.modifiedNs / 1'000'000'000) + " " +
                           std::string(uniqueOf(name)));
    }
    const std::vector<std::string> lines = tailValues(stem.substr(0, stem.find('.') + 1));
    ZU_FUZZ_CHECK(lines.size() <= expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ZU_FUZZ_CHECK(lines[i] == expected[i]);
    }
    if (answer.substr(0, 3) == "OK.") {
        ZU_FUZZ_CHECK(lines.size() == expected.size());
    }
}

// ListMailboxes: INBOX, then the folders in byte order; for the fixture
// exactly INBOX and Sent.
void checkMailboxNames(std::string_view stem, bool ours, std::string_view answer) {
    const std::vector<std::string> names = tailValues(stem.substr(0, stem.find('.') + 1));
    for (std::size_t i = 0; i < names.size(); ++i) {
        ZU_FUZZ_CHECK(i > 0 || names[i] == "INBOX");
        ZU_FUZZ_CHECK(i < 2 || names[i] > names[i - 1]);
        ZU_FUZZ_CHECK(i == 0 || (!namesInbox(names[i]) && mailboxPrefix(names[i])));
    }
    if (ours && answer.substr(0, 3) == "OK.") {
        ZU_FUZZ_CHECK((names == std::vector<std::string>{"INBOX", "Sent"}));
    }
}

// What ZuMailError must tell after a call: nothing after a success, the
// function's name and why after a failure.
struct LastFailure {
    bool failed = false;
    const char* function = "";
};

void checkLastFailure(const LastFailure& expected, std::string_view told) {
    if (!expected.failed) {
        ZU_FUZZ_CHECK(told.empty());
        return;
    }
    const std::string head = std::string(expected.function) + ": ";
    ZU_FUZZ_CHECK(told.size() > head.size() && told.substr(0, head.size()) == head);
}

// ZuMailError tells of the call before it, whichever input made that call.
// So that it answers from this input alone, each input begins with a
// success (ZuMailVersion, which must name the version), and, when the input
// asks, a refused count of a function it chooses.
LastFailure setLastFailure(std::uint8_t choice) {
    ZU_FUZZ_CHECK(callWithoutArguments(fuzzed("ZuMailVersion"), 0) == version());
    LastFailure expected;
    if ((choice & 1) != 0) {
        const Function& refused = functions[(choice >> 1) % functions.size()];
        const std::size_t count = refused.least > 0 ? refused.least - 1 : 1;
        ZU_FUZZ_CHECK(callWithoutArguments(refused, count) == wrongCount);
        if (refused.work != Work::lastFailure) {
            expected = {true, refused.name};
        }
    }
    checkLastFailure(expected, callWithoutArguments(fuzzed("ZuMailError"), 0));
    return expected;
}

// In the scratch directory, the dot names a call may leave: a copy's target,
// and a Maildir or a folder made there. A temporary name left behind is
// none of them.
void checkScratchNames(const CallFacts& call, const Tree& work) {
    const Layout layout = layoutOf(call.function.work);
    std::vector<std::string> allowed;
    if (call.function.work == Work::copyToFile) {
        allowed.push_back(fs::path(call.arguments[layout.detail].value()).filename().string());
    } else if (call.function.work == Work::create) {
        allowed.push_back(fs::path(call.arguments[layout.access].value()).filename().string());
        const std::optional<std::string> folder = mailboxPrefix(call.arguments[0].value());
        if (folder && !folder->empty()) {
            allowed.push_back(folder->substr(0, folder->size() - 1));
        }
    }
    for (const auto& [path, facts] : work) {
        if (path.find('/') == std::string::npos && path.front() == '.') {
            ZU_FUZZ_CHECK(std::find(allowed.begin(), allowed.end(), path) != allowed.end());
        }
    }
}

// Runs the call with the scratch directory as working directory, so that a
// relative path formed from raw bytes lands there, and goes back after.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& into)
        : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        ZU_FUZZ_CHECK(previous_ >= 0);
        ZU_FUZZ_CHECK(::chdir(into.c_str()) == 0);
    }
    ~WorkingDirectory() {
        ZU_FUZZ_CHECK(::fchdir(previous_) == 0);
        ::close(previous_);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    int previous_;
};

// Checks one call's answer, what it asked of the interpreter and what it
// did to the fixture.
void checkCall(const Fixture& fixture, const CallFacts& call, const FixtureState& after) {
    const Function& function = call.function;
    const FixtureState& before = fixture.pristine();
    ZU_FUZZ_CHECK(after.others.empty());
    checkTmpEmpty(after.mail);
    checkTmpEmpty(after.work);
    checkScratchNames(call, after.work);
    // A reported success has been flushed to disk: no flush of it failed;
    // a mailbox fails to close only when a flush fails.
    if (flushes().failed) {
        ZU_FUZZ_CHECK(call.answer.substr(0, 3) != "OK.");
    }
    if (call.answer == closeFailed) {
        ZU_FUZZ_CHECK(flushes().failed);
    }
    const bool countAccepted = call.count >= function.least && call.count <= function.most;
    if (!countAccepted) {
        ZU_FUZZ_CHECK(call.answer == wrongCount);
        ZU_FUZZ_CHECK(interpreter().requests.empty());
        ZU_FUZZ_CHECK(after.mail == before.mail);
        return;
    }
    ZU_FUZZ_CHECK(isPossibleAnswer(function.work, call.answer));
    const auto& arguments = call.arguments;
    std::optional<std::string_view> refusal = refusalBeforeOpening(function, arguments);
    if (!refusal && function.work == Work::expunge &&
        listedIdentifiers(arguments[2].value()).refused) {
        refusal = stemNotPresent;
    }
    if (refusal) {
        ZU_FUZZ_CHECK(call.answer == *refusal);
    } else if (function.work != Work::size) {
        ZU_FUZZ_CHECK(!isOneOf(call.answer, {tooLong, stemNotPresent, invalidFlags,
                                             invalidFieldName}));
    }
    const Layout layout = layoutOf(function.work);
    const bool ours = layout.access != none && (arguments[layout.access].value() ==
                                                    fixture.maildir() ||
                                                arguments[layout.access].value() ==
                                                    fixture.maildir() + "/");
    const std::optional<std::string> box =
        layout.mailbox == none ? std::nullopt : mailboxPrefix(arguments[layout.mailbox].value());
    if (layout.stem != none) {
        const std::string_view stem = arguments[layout.stem].value();
        if (function.work == Work::expunge) {
            checkListFetches(stem, listedIdentifiers(stem), call.answer);
        } else if (function.work == Work::listFields) {
            checkRowRequests(stem, fieldNames(arguments[layout.detail].value()).size(),
                             call.answer);
        } else {
            checkStemRequests(function, stem, call.answer);
        }
        if (function.work == Work::fields && !refusal && call.answer.substr(0, 3) == "OK.") {
            ZU_FUZZ_CHECK(interpreter().requests.back().value ==
                          std::to_string(fieldNames(arguments[layout.detail].value()).size()));
        }
        if (function.work == Work::listMail && ours && box && !refusal) {
            checkMessageLines(stem, before.mail, *box, call.answer);
        }
        if (function.work == Work::listMailboxes && !refusal) {
            checkMailboxNames(stem, ours, call.answer);
        }
        if (function.work == Work::listFields && ours && box && !refusal) {
            // Rows in delivery order, each the message's identifier.
            const std::vector<std::string> rows = tailValues(stem.substr(0, stem.find('.') + 1));
            const std::vector<std::string> order = Fixture::deliveryOrder(*box);
            ZU_FUZZ_CHECK(rows.size() <= order.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                ZU_FUZZ_CHECK(rows[i] == uniqueOf(fileNameOf(order[i])));
            }
            if (call.answer.substr(0, 3) == "OK.") {
                ZU_FUZZ_CHECK(rows.size() == order.size());
            }
        }
    } else if (function.work == Work::load) {
        ZU_FUZZ_CHECK(interpreter().registrations == zu::functionTable.size());
    } else if (function.work == Work::drop) {
        ZU_FUZZ_CHECK(interpreter().deregistrations == zu::functionTable.size());
    } else {
        ZU_FUZZ_CHECK(interpreter().requests.empty());
    }
    if (function.work == Work::count && ours && box && isMailbox(before.mail, *box)) {
        ZU_FUZZ_CHECK(countIn(call.answer) == static_cast<long>(messagesIn(before.mail, *box)));
    }
    checkMaildirChange(call, ours, before.mail, after.mail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;

    InputReader input(data, size);
    const Function& function = functions[input.byte() % functions.size()];
    const std::size_t count = input.byte() % (mostArguments + 1);
    const std::uint8_t pool = input.byte();
    constexpr ULONG acceptedCodes[] = {RXSHV_OK, RXSHV_NEWV, RXSHV_MEMFL};
    interpreter().reset(pool % 8, acceptedCodes[(pool >> 3) % 3]);
    ResultBlock result(input.byte());
    const std::uint8_t flushAndBefore = input.byte();
    LastFailure lastFailure = setLastFailure(flushAndBefore >> 2);
    flushes().reset(flushAndBefore % 4);

    std::vector<Argument> arguments;
    for (std::size_t i = 0; i < count; ++i) {
        arguments.push_back(takeArgument(input, fixture, function, i));
    }
    if (function.work == Work::expunge && count > 2) {
        presetIdentifiers(input, arguments[2].value());
    }
    std::array<RXSTRING, mostArguments> argv{};
    for (std::size_t i = 0; i < count; ++i) {
        argv[i].strptr = arguments[i].null ? nullptr : arguments[i].bytes.get();
        argv[i].strlength = arguments[i].length;
    }

    APIRET returned = 0;
    {
        const WorkingDirectory inScratch(fixture.work());
        returned = function.entry(function.name, static_cast<ULONG>(count), argv.data(),
                                  "SESSION", result.get());
    }
    ZU_FUZZ_CHECK(returned == 0);
    const std::string_view answer = result.check();
    const std::string told = callWithoutArguments(fuzzed("ZuMailError"), 0);
    static const bool show = std::getenv("ZU_FUZZ_SHOW") != nullptr;
    if (show) {
        std::fprintf(stderr, "%s/%zu: %.*s [%s]\n", function.name, count,
                     static_cast<int>(answer.size()), answer.data(), told.c_str());
    }
    // ZuMailError replaces nothing, so what it tells stays that of the call
    // before it, and is what it answered itself.
    if (function.work != Work::lastFailure) {
        lastFailure = {isFailure(answer), function.name};
    } else if (count == 0) {
        ZU_FUZZ_CHECK(answer == told);
    }
    checkLastFailure(lastFailure, told);

    // Positions past the count read as empty values.
    arguments.resize(mostArguments);
    const FixtureState after = fixture.read();
    checkCall(fixture, {function, count, arguments, answer}, after);
    fixture.restore(after);
    interpreter().freeAllocations();
    return 0;
}
