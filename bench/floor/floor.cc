// Reference functions for the benchmark, built into their own shared object
// (libbenchfloor.so) and registered with RxFuncAdd like any external package.
//
//   BenchFloor(stem, count [, length])  sets stem.1 .. stem.count to one
//       constant value of `length` bytes (default 1, 'x') with one
//       RXSHV_SYSET request each: the least any function can pay to fill a
//       stem through the variable pool. The value is constant so that no
//       text is read or split; with the length of a message's lines it is
//       what the interpreter itself costs to store such lines.
//   BenchRescan(dir)         reads new/ and cur/ of the Maildir at dir,
//       keeps the regular files whose names do not start with '.', sorts the
//       names and answers their count: what one call costs at least when it
//       rescans the Maildir instead of reusing an earlier listing.
//   BenchListing(dir, stem)  reads new/ and cur/ of the Maildir at dir and,
//       for each regular file whose name does not start with '.', asks its
//       status relative to the directory and sets the next tail of stem to
//       "size - time name" (no flags, the time in seconds), then tail 0:
//       the least a call costs that lists every message with its size and
//       time, in no particular order and with none of the checks a store
//       makes.
//   BenchFields(dir, stem)   reads new/ and cur/ of the Maildir at dir and,
//       for each file whose name does not start with '.', opens it relative
//       to the directory, reads its header (16 KiB at a time, until the
//       empty line) and closes it, finds the first List-Id and Subject
//       lines (any letter case, continuation lines joined, blanks stripped),
//       and sets the next tail of stem to the file name and its tails .1
//       and .2 to the two values, then tail 0: the least a call costs that
//       gives these two fields of every message, in no particular order,
//       with none of the checks a store makes. Like the package it fetches
//       a variable of the stem now and then (see src/rexx/stem.cc: without
//       it, Regina's table of the stem is reorganised after nearly every
//       set of such tails).
#ifndef INCL_REXXSAA
#define INCL_REXXSAA
#endif
#include <rexxsaa.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr APIRET callValid = 0;
constexpr APIRET callInvalid = 40;  // Regina raises error 40, "incorrect call"

std::string_view argument(const RXSTRING& value) {
    return value.strptr == nullptr ? std::string_view{} : std::string_view(value.strptr, value.strlength);
}

// The result buffer Regina hands over holds 256 bytes, plenty for a number.
APIRET answerNumber(PRXSTRING result, long number) {
    const auto [end, error] = std::to_chars(result->strptr, result->strptr + 32, number);
    static_cast<void>(error);
    result->strlength = static_cast<ULONG>(end - result->strptr);
    return callValid;
}

long parseCount(std::string_view text) {
    long count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc{} && end == text.data() + text.size() ? count : -1;
}

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

bool setVariable(std::string_view name, std::string_view value) {
    SHVBLOCK request{};
    request.shvname.strptr = const_cast<char*>(name.data());
    request.shvname.strlength = static_cast<ULONG>(name.size());
    request.shvnamelen = request.shvname.strlength;
    request.shvvalue.strptr = const_cast<char*>(value.data());
    request.shvvalue.strlength = static_cast<ULONG>(value.size());
    request.shvvaluelen = request.shvvalue.strlength;
    request.shvcode = RXSHV_SYSET;
    return RexxVariablePool(&request) != RXSHV_BADN;
}

void appendNumber(std::string& text, long long number) {
    std::array<char, 24> digits{};
    text.append(digits.data(), std::to_chars(digits.begin(), digits.end(), number).ptr);
}

// Sets the next tails of stem (tail 1 is stem + "1") to "size - time name"
// for the regular files of the directory; false when it cannot be read or a
// variable is refused.
bool listMessageFiles(const std::string& path, const std::string& stem, long& count) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        return false;
    }
    const int fd = ::dirfd(dir.get());
    std::string name;
    std::string value;
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat status {};
        if (entry->d_name[0] == '.' ||
            ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode)) {
            continue;
        }
        value.clear();
        appendNumber(value, status.st_size);
        value += " - ";
        appendNumber(value, status.st_mtim.tv_sec);
        value += ' ';
        value += entry->d_name;
        name = stem;
        appendNumber(name, ++count);
        if (!setVariable(name, value)) {
            return false;
        }
    }
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view stripped(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The first List-Id (0) and Subject (1) of the header in `head`, their
// continuation lines joined.
void findFields(std::string_view head, std::array<std::string, 2>& values) {
    constexpr std::array<std::string_view, 2> names{"list-id", "subject"};
    std::array<bool, 2> found{};
    int open = -1;
    for (std::size_t at = 0; at < head.size();) {
        std::size_t end = head.find('\n', at);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        const std::string_view line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
            if (open >= 0) {
                values[open].append(line);
            }
            continue;
        }
        if (open >= 0) {
            values[open] = std::string(stripped(values[open]));
            open = -1;
        }
        if (line.empty() || line == "\r") {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            if (!found[k] && equalsIgnoringCase(line.substr(0, colon), names[k])) {
                found[k] = true;
                open = k;
                values[k].assign(line.substr(colon + 1));
            }
        }
    }
    if (open >= 0) {
        values[open] = std::string(stripped(values[open]));
    }
}

// Sets the next rows of stem for the files of the directory; false when it
// cannot be read or a variable is refused.
bool listFields(const std::string& path, const std::string& stem, long& count,
                std::vector<char>& buffer) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        return false;
    }
    const int fd = ::dirfd(dir.get());
    std::string name;
    std::array<std::string, 2> values;
    std::array<char, 8> ignored{};
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int file = ::openat(fd, entry->d_name, O_RDONLY | O_NOFOLLOW);
        if (file < 0) {
            continue;
        }
        std::size_t filled = 0;
        std::size_t headEnd = std::string_view::npos;
        for (;;) {
            if (filled == buffer.size()) {
                buffer.resize(buffer.size() * 2);
            }
            const ssize_t got = ::read(file, buffer.data() + filled, buffer.size() - filled);
            if (got <= 0) {
                break;
            }
            filled += static_cast<std::size_t>(got);
            headEnd = std::string_view(buffer.data(), filled).find("\n\n");
            if (headEnd != std::string_view::npos || filled < buffer.size()) {
                break;
            }
        }
        ::close(file);
        values[0].clear();
        values[1].clear();
        findFields(std::string_view(buffer.data(), std::min(headEnd, filled)), values);
        name = stem;
        appendNumber(name, ++count);
        if (!setVariable(name, entry->d_name)) {
            return false;
        }
        for (int k = 0; k < 2; ++k) {
            if (!setVariable(name + (k == 0 ? ".1" : ".2"), values[k])) {
                return false;
            }
        }
        SHVBLOCK fetch{};
        fetch.shvname.strptr = name.data();
        fetch.shvname.strlength = static_cast<ULONG>(name.size());
        fetch.shvnamelen = fetch.shvname.strlength;
        fetch.shvvalue.strptr = ignored.data();
        fetch.shvvalue.strlength = static_cast<ULONG>(ignored.size());
        fetch.shvvaluelen = fetch.shvvalue.strlength;
        fetch.shvcode = RXSHV_SYFET;
        static_cast<void>(RexxVariablePool(&fetch));
    }
    return true;
}

bool appendMessageNames(const std::string& path, std::vector<std::string>& names) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        return false;
    }
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            regular = ::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(status.st_mode);
        }
        if (regular) {
            names.emplace_back(entry->d_name);
        }
    }
    return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) APIRET APIENTRY
BENCHFLOOR(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    if (argc != 2 && argc != 3) {
        return callInvalid;
    }
    const std::string_view stem = argument(argv[0]);
    const long count = parseCount(argument(argv[1]));
    const long length = argc == 3 ? parseCount(argument(argv[2])) : 1;
    if (stem.empty() || stem.size() > 100 || count < 0 || length < 0 || length > 4096) {
        return callInvalid;
    }
    const std::string value(static_cast<std::size_t>(length), 'x');
    std::array<char, 128> name{};
    std::memcpy(name.data(), stem.data(), stem.size());
    char* const tail = name.data() + stem.size();
    for (long i = 1; i <= count; ++i) {
        const auto [end, error] = std::to_chars(tail, name.data() + name.size() - 1, i);
        static_cast<void>(error);
        if (!setVariable({name.data(), static_cast<std::size_t>(end - name.data())}, value)) {
            return callInvalid;
        }
    }
    return answerNumber(result, count);
}

extern "C" __attribute__((visibility("default"))) APIRET APIENTRY
BENCHRESCAN(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    if (argc != 1) {
        return callInvalid;
    }
    try {
        const std::string root(argument(argv[0]));
        std::vector<std::string> names;
        if (!appendMessageNames(root + "/new", names) || !appendMessageNames(root + "/cur", names)) {
            return answerNumber(result, -1);
        }
        std::sort(names.begin(), names.end());
        return answerNumber(result, static_cast<long>(names.size()));
    } catch (...) {
        return answerNumber(result, -1);
    }
}

// The frame of the listing floors, called as (directory, stem): `list(dir,
// stem, count)` for new/ and then cur/, then tail 0 and the count as the
// answer (-1 when a step fails).
template <typename List>
APIRET listIntoStem(ULONG argc, PRXSTRING argv, PRXSTRING result, List&& list) {
    if (argc != 2) {
        return callInvalid;
    }
    try {
        const std::string root(argument(argv[0]));
        const std::string stem(argument(argv[1]));
        if (stem.empty() || stem.size() > 100) {
            return callInvalid;
        }
        long count = 0;
        if (!list(root + "/new", stem, count) || !list(root + "/cur", stem, count) ||
            !setVariable(stem + "0", std::to_string(count))) {
            return answerNumber(result, -1);
        }
        return answerNumber(result, count);
    } catch (...) {
        return answerNumber(result, -1);
    }
}

extern "C" __attribute__((visibility("default"))) APIRET APIENTRY
BENCHLISTING(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return listIntoStem(argc, argv, result, listMessageFiles);
}

extern "C" __attribute__((visibility("default"))) APIRET APIENTRY
BENCHFIELDS(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    // Made on first use, inside the frame's try: one buffer for both
    // directories.
    std::vector<char> buffer;
    return listIntoStem(argc, argv, result,
                        [&](const std::string& dir, const std::string& stem, long& count) {
                            buffer.resize(16 * 1024);
                            return listFields(dir, stem, count, buffer);
                        });
}
