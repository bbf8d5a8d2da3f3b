#include "maildir_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace store_test {

namespace {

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

void emptyDirectory(const fs::path& dir) {
    for (const std::string& name : entriesOf(dir)) {
        fs::remove_all(dir / name);
    }
}

zu::fileio::UniqueFd openDirectory(const fs::path& dir) {
    zu::fileio::UniqueFd fd = zu::fileio::openAt(AT_FDCWD, dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (!fd) {
        throw std::runtime_error("cannot open " + dir.string());
    }
    return fd;
}

std::vector<std::string> MaildirTest::walk(zu::Mailbox& mailbox) {
    std::vector<std::string> uniques;
    std::int32_t expected = 1;
    for (mailbox.first(); mailbox.more(); mailbox.next()) {
        EXPECT_EQ(mailbox.current, expected++);
        uniques.emplace_back(mailbox.uidl(mailbox.current).view());
    }
    return uniques;
}

}  // namespace store_test
