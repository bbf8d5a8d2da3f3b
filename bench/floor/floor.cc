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

extern "C" __attribute__((visibility("default"))) APIRET APIENTRY
BENCHLISTING(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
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
        if (!listMessageFiles(root + "/new", stem, count) ||
            !listMessageFiles(root + "/cur", stem, count) ||
            !setVariable(stem + "0", std::to_string(count))) {
            return answerNumber(result, -1);
        }
        return answerNumber(result, count);
    } catch (...) {
        return answerNumber(result, -1);
    }
}
