// The thirteen entry points, driven with arbitrary argument counts and
// bytes against a small Maildir, through the real entry_points.cc and the
// handler frame, with the fake interpreter of fake_interpreter.cc.
//
// Every answer must be one the function can give, written whole into the
// result buffer (strlength = strlen, nothing past the NUL touched) with
// return code 0; the order in which arguments are taken decides which
// refusal comes first; stems are written as tails 1..N, then 0 with N.
//
// Input: byte 0 picks the function, byte 1 the argument count (0..7), byte 2
// the pool's behaviour, byte 3 the result buffer, byte 4 which flush to disk
// fails (0: none); then one control byte per argument (see takeArgument). Arguments the input does not reach get the
// function's ordinary value, so real work happens often.
//
// Everything is written below one temporary directory per process: the
// Maildir, the copy targets and the working directory during a call. The
// Maildir is rebuilt after any call that may have changed it. Raw
// argument bytes have '/' replaced, so a relative path they form stays in
// that working directory.
//
// With ZU_FUZZ_SHOW set in the environment, each call's answer is printed,
// to see what the corpus reaches.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "input_reader.h"
#include "fake_interpreter.h"
#include "package/function_table.h"
#include "package/rexx.h"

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
constexpr std::string_view tooLong = "10 Error: Argument too long.";
constexpr std::string_view stemNotPresent = "7 Error: Stem variable not present.";
constexpr std::string_view errorStoringStem = "8 Error: Error storing stem variable.";

// What a function does with its arguments decides which answers it can give.
enum class Work { store, count, copyToFile, lines, header, size, list, load, drop };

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
constexpr std::array<Function, 13> functions = {{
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
}};

constexpr std::string_view firstUnique = "1700000000.M100P1Q1.fuzz";

// The Maildir and scratch space, made once per process.
class Fixture {
public:
    Fixture() {
        char pattern[] = "/tmp/zu-fuzz-handler.XXXXXX";
        ZU_FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
        root_ = pattern;
        maildir_ = root_ / "mail";
        work_ = root_ / "work";
        fs::create_directories(work_);
        refill();
        tidyWork();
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
    [[nodiscard]] const fs::path& work() const { return work_; }

    // Messages as the store counts them: regular files not starting with '.'.
    [[nodiscard]] static int countMessages(const fs::path& mailbox) {
        int count = 0;
        for (const char* sub : {"new", "cur"}) {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(mailbox / sub, error)) {
                if (entry.is_regular_file() && !entry.is_symlink() &&
                    entry.path().filename().string().front() != '.') {
                    ++count;
                }
            }
        }
        return count;
    }

    // Every entry of a directory, dot names included.
    [[nodiscard]] static std::vector<std::string> entries(const fs::path& directory) {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(directory, error)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    [[nodiscard]] const fs::path& maildirPath() const { return maildir_; }

    // A call that may have stored, copied or deleted leaves the fixture to
    // be rebuilt before the next input, so every input starts from the same
    // Maildir and a crash reproduces from its input alone.
    void markChanged() { changed_ = true; }
    void restoreIfChanged() {
        if (changed_) {
            refill();
            tidyWork();
            changed_ = false;
        }
    }

private:
    static void write(const fs::path& path, std::string_view bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ZU_FUZZ_CHECK(out.good());
    }

    static void makeMailbox(const fs::path& mailbox) {
        std::error_code ignored;
        fs::remove_all(mailbox, ignored);
        for (const char* sub : {"cur", "new", "tmp"}) {
            fs::create_directories(mailbox / sub);
        }
    }

    void refill() {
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
    }

    void tidyWork() {
        std::error_code ignored;
        fs::remove_all(work_, ignored);
        fs::create_directories(work_);
        write(source(), "From: bob@example.org\nSubject: stored\n\nStored body.\n");
    }

    fs::path root_;
    fs::path maildir_;
    fs::path work_;
    bool changed_ = false;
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
    const std::string message = function.byUidl ? std::string(firstUnique) : "1";
    switch (position) {
    case 0:
        return "INBOX";
    case 1:
        return fixture.maildir();
    case 2:
        switch (function.work) {
        case Work::store:
            return fixture.source();
        case Work::copyToFile:
            return fixture.target();
        case Work::size:
            return message;
        case Work::list:
            return "IDS.";
        default:
            return "MSG.";
        }
    case 3:
        return message;
    case 4:
        return "delete";
    default:
        return "x";
    }
}

std::vector<std::string> dictionary(const Fixture& fixture) {
    return {"", "INBOX", "inbox", "Sent", "INBOX.Sent", "INBOX.", "..", ".Sent", "Nope",
            fixture.maildir(), fixture.maildir() + "/", "/nonexistent", fixture.source(),
            fixture.target(), fixture.missingDirectoryTarget(), fixture.work().string(),
            "MSG.", "m", "1X.", "a.b.c", "1", "2", "3", "4", "0", "-1", " +2", "4294967297",
            "delete", "DELETE", "delete ", std::string(firstUnique),
            "1700000001.M200P1Q2.fuzz", "1700000001.M200P1Q3.fuzz", "1700000004.M1P1Q4.fuzz"};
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

// "OK. N messages." gives N.
std::optional<long> messageCount(std::string_view answer) {
    constexpr std::string_view head = "OK. ";
    constexpr std::string_view tail = " messages.";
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

bool isOneOf(std::string_view answer, std::initializer_list<std::string_view> texts) {
    for (const std::string_view text : texts) {
        if (answer == text) {
            return true;
        }
    }
    return false;
}

constexpr std::string_view cannotOpen = "2 Error: Cannot open mailbox.";
constexpr std::string_view closeFailed = "4 Error: Error closing mailbox.";
constexpr std::string_view notPresent = "5 Error: Message not present.";
constexpr std::string_view notDeleted = "6 Error: Message not deleted.";

bool isPossibleAnswer(Work work, std::string_view answer) {
    switch (work) {
    case Work::store:
        return isOneOf(answer, {cannotOpen, "3 Error: Cannot store mail.", closeFailed, tooLong,
                                "OK. Mail stored."});
    case Work::count:
        return isOneOf(answer, {cannotOpen, closeFailed, tooLong}) || messageCount(answer);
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
        return isOneOf(answer, {cannotOpen, closeFailed, stemNotPresent, errorStoringStem,
                                tooLong}) ||
               messageCount(answer);
    case Work::load:
        return answer == "OK. Functions loaded.";
    case Work::drop:
        return answer == "OK. Functions dropped.";
    }
    return false;
}

// The answer the order of work fixes before any mailbox is opened: the
// mailbox name, the access value, then (by function) the stem and the
// message or path, each refused as too long on its own.
std::optional<std::string_view> refusalBeforeOpening(const Function& function,
                                                     const std::vector<Argument>& arguments) {
    const auto value = [&](std::size_t i) { return arguments[i].value(); };
    const std::string_view refusedLength = function.work == Work::size ? "-1" : tooLong;
    if (value(0).size() > longestValue || value(1).size() > longestValue) {
        return refusedLength;
    }
    switch (function.work) {
    case Work::lines:
    case Work::header:
    case Work::list: {
        const std::size_t period = value(2).find('.');
        if (period == std::string_view::npos) {
            return stemNotPresent;
        }
        if (period > lastPeriodIndex) {
            return tooLong;
        }
        if (function.work != Work::list && value(3).size() > longestValue) {
            return tooLong;
        }
        return std::nullopt;
    }
    case Work::copyToFile:
        return value(2).size() > longestValue || value(3).size() > longestValue
                   ? std::optional(tooLong)
                   : std::nullopt;
    case Work::store:
    case Work::size:
        return value(2).size() > longestValue ? std::optional(refusedLength) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// Stem variables come as tails 1..k, each named by the stem's prefix, and,
// when all went well, tail 0 with k last.
void checkStemRequests(const Function& function, const std::vector<Argument>& arguments,
                       std::string_view answer) {
    const auto& fake = interpreter();
    const std::string_view stem = arguments[2].value();
    const std::string prefix(stem.substr(0, stem.find('.') + 1));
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
    if (function.work == Work::list) {
        ZU_FUZZ_CHECK(messageCount(answer) == static_cast<long>(stored));
    }
    if (function.work == Work::header) {
        for (std::size_t i = 0; i < stored; ++i) {
            ZU_FUZZ_CHECK(!fake.requests[i].value.empty());  // the header ends at an empty line
        }
    }
    if (function.work == Work::lines) {
        ZU_FUZZ_CHECK(stored >= 1);  // even an empty message has one (empty) line
        for (std::size_t i = 0; i < stored; ++i) {
            ZU_FUZZ_CHECK(fake.requests[i].value.size() <= 4095);
        }
    }
}

bool namesInbox(std::string_view name) {
    if (name.empty()) {
        return true;
    }
    if (name.size() != 5) {
        return false;
    }
    for (std::size_t i = 0; i < 5; ++i) {
        const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
        if (c != "INBOX"[i]) {
            return false;
        }
    }
    return true;
}

// Runs the call with the scratch directory as working directory, so that a
// relative path formed from raw bytes lands there, and goes back after.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const fs::path& into) : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    fixture.restoreIfChanged();

    InputReader input(data, size);
    const Function& function = functions[input.byte() % functions.size()];
    const std::size_t count = input.byte() % (mostArguments + 1);
    const std::uint8_t pool = input.byte();
    constexpr ULONG acceptedCodes[] = {RXSHV_OK, RXSHV_NEWV, RXSHV_MEMFL};
    interpreter().reset(pool % 8, acceptedCodes[(pool >> 3) % 3]);
    ResultBlock result(input.byte());
    flushes().reset(input.byte() % 4);

    std::vector<Argument> arguments;
    for (std::size_t i = 0; i < count; ++i) {
        arguments.push_back(takeArgument(input, fixture, function, i));
    }
    std::array<RXSTRING, mostArguments> argv{};
    for (std::size_t i = 0; i < count; ++i) {
        argv[i].strptr = arguments[i].null ? nullptr : arguments[i].bytes.get();
        argv[i].strlength = arguments[i].length;
    }
    const int inboxBefore = Fixture::countMessages(fixture.maildir());
    const std::size_t newBefore = Fixture::entries(fixture.maildirPath() / "new").size();

    // Only a fifth argument can ask a retrieval to delete.
    const bool mayChange = function.work == Work::store || function.work == Work::copyToFile ||
                           (function.work == Work::lines && count == 5);
    if (mayChange) {
        fixture.markChanged();
    }
    APIRET returned = 0;
    {
        const WorkingDirectory inScratch(fixture.work());
        returned = function.entry(function.name, static_cast<ULONG>(count), argv.data(),
                                  "SESSION", result.get());
    }
    ZU_FUZZ_CHECK(returned == 0);
    const std::string_view answer = result.check();
    static const bool show = std::getenv("ZU_FUZZ_SHOW") != nullptr;
    if (show) {
        std::fprintf(stderr, "%s/%zu: %.*s\n", function.name, count,
                     static_cast<int>(answer.size()), answer.data());
    }
    const bool countAccepted = count >= function.least && count <= function.most;
    if (!countAccepted) {
        ZU_FUZZ_CHECK(answer == wrongCount);
        ZU_FUZZ_CHECK(interpreter().requests.empty());
        interpreter().freeAllocations();
        return 0;
    }
    ZU_FUZZ_CHECK(isPossibleAnswer(function.work, answer));
    // Positions past the count read as empty values.
    arguments.resize(mostArguments);
    if (const auto refusal = refusalBeforeOpening(function, arguments)) {
        ZU_FUZZ_CHECK(answer == *refusal);
    }
    switch (function.work) {
    case Work::lines:
    case Work::header:
    case Work::list:
        checkStemRequests(function, arguments, answer);
        break;
    case Work::load:
        ZU_FUZZ_CHECK(interpreter().registrations == zu::functionTable.size());
        break;
    case Work::drop:
        ZU_FUZZ_CHECK(interpreter().deregistrations == zu::functionTable.size());
        break;
    default:
        ZU_FUZZ_CHECK(interpreter().requests.empty());
        break;
    }
    const bool ourInbox =
        arguments[1].value() == fixture.maildir() && namesInbox(arguments[0].value());
    if (function.work == Work::count && ourInbox) {
        ZU_FUZZ_CHECK(messageCount(answer) == inboxBefore);
    }
    // A reported success has been flushed to disk: no flush of it failed.
    if (flushes().failed) {
        ZU_FUZZ_CHECK(answer.substr(0, 3) != "OK.");
    }
    // A store delivers exactly one message or none, and leaves nothing in
    // tmp/; a file copy leaves no temporary file beside its target.
    if (function.work == Work::store && ourInbox) {
        const std::size_t newAfter = Fixture::entries(fixture.maildirPath() / "new").size();
        ZU_FUZZ_CHECK(newAfter == newBefore + (answer == "OK. Mail stored." ? 1 : 0));
    }
    ZU_FUZZ_CHECK(Fixture::entries(fixture.maildirPath() / "tmp").empty());
    ZU_FUZZ_CHECK(Fixture::entries(fixture.maildirPath() / ".Sent" / "tmp").empty());
    // The fixture makes no dot names there; a copy's target may have one.
    const std::string target =
        function.work == Work::copyToFile ? fs::path(arguments[2].value()).filename().string() : "";
    for (const std::string& name : Fixture::entries(fixture.work())) {
        ZU_FUZZ_CHECK(name.front() != '.' || name == target);
    }
    interpreter().freeAllocations();
    return 0;
}
