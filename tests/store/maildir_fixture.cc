#include "maildir_fixture.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace store_test {

namespace {

// "nobody" on Debian; it needs no entry in /etc/passwd to be used.
constexpr uid_t unprivilegedId = 65534;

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

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/zu-store-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = fs::canonical(pattern);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests take permissions away; as a non-root user they must come back
    // before everything can be removed.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

void makeMaildir(const fs::path& dir, bool withTmp) {
    fs::create_directories(dir / "cur");
    fs::create_directories(dir / "new");
    if (withTmp) {
        fs::create_directories(dir / "tmp");
    }
}

void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    snapshot["."] = describe(root);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        snapshot[fs::relative(entry.path(), root).string()] = describe(entry.path());
    }
    return snapshot;
}

int runUnprivileged(const std::function<int()>& body) {
    if (::geteuid() != 0) {
        return body();
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        // Dropping to a non-zero user id clears the capabilities that let
        // root read and write whatever it likes.
        if (::setgroups(0, nullptr) != 0 ||
            ::setresgid(unprivilegedId, unprivilegedId, unprivilegedId) != 0 ||
            ::setresuid(unprivilegedId, unprivilegedId, unprivilegedId) != 0) {
            ::_exit(255);
        }
        ::_exit(body() & 0x7f);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace store_test
