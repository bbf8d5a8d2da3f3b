/*
 * Makes a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and deletes
 * the whole tree on destruction. Failing to create it or to write a file throws, while errors
 * during cleanup are dropped, so the destructor does not throw over them.
 */
#include "scratch_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace unit {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/zu-unit-XXXXXX";
    // mkdtemp replaces the six X's in place, so the pattern must be writable and names the
    // directory only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // Tests take permissions away; give them back so everything can go.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::operator/(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

std::string ScratchDir::write(std::string_view relative, std::string_view bytes) const {
    const std::string file = *this / relative;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes, so a write error that surfaces late is still seen by the test below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + file);
    }
    return file;
}

std::string ScratchDir::makeDirectory(std::string_view relative) const {
    const std::string directory = *this / relative;
    std::filesystem::create_directories(directory);
    return directory;
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    // The iterator's own descriptor is counted too; compare two counts rather than reading one
    // alone.
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

}  // namespace unit
