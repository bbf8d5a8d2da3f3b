/*
 * Builds private directory trees for tests and runs code against them under ordinary permission
 * rules. A ScratchDir owns its tree from constructor to destructor, and its helpers return plain
 * string paths that can be passed straight on. Since permission bits do not hold root back,
 * runUnprivileged forks a child that gives up root before it calls the body, and only an exit code
 * travels back.
 */
#include "scratch_dir.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace test_support {

namespace fs = std::filesystem;

namespace {

// "nobody" on Debian; it needs no entry in /etc/passwd to be used.
constexpr uid_t unprivilegedId = 65534;

}  // namespace

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/zu-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the pattern must be writable and holds the real name
    // afterwards.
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
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    // The iterator yields a directory before it descends into it, so the permissions are restored
    // in time for the next increment.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows symbolic links; the second test keeps the change from reaching a
        // link's target outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

// Joins as text, so "/x" still lands inside the directory, where the path operator would let an
// absolute path replace the base.
std::string ScratchDir::operator/(std::string_view relative) const {
    return path_.string() + "/" + std::string(relative);
}

std::string ScratchDir::write(std::string_view relative, std::string_view bytes) const {
    std::string file = *this / relative;
    writeFile(file, bytes);
    return file;
}

std::string ScratchDir::makeDirectory(std::string_view relative) const {
    std::string directory = *this / relative;
    fs::create_directories(directory);
    return directory;
}

void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the single check below covers opening, writing and flushing.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

void makeMaildir(const fs::path& dir, bool withTmp) {
    fs::create_directories(dir / "cur");
    fs::create_directories(dir / "new");
    if (withTmp) {
        fs::create_directories(dir / "tmp");
    }
}

int runUnprivileged(const std::function<int()>& body) {
    if (::geteuid() != 0) {
        return body();
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    // The groups go before the user id, because the right to change them is lost with it. _exit
    // skips destructors, so the child does not remove directories the parent still uses.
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
    // The child masks the body's result to 0 to 127, which leaves 255 free to report a failed
    // switch.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) {
        return -1;
    }
    return WEXITSTATUS(status);
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    // The descriptor held by this iteration is listed too, the same in each call, so compare two
    // counts rather than rely on one.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace test_support
