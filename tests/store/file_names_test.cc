// The store keeps a reading's file names in FileNames and points at them:
// every kept name must stay where it is, whole and followed by a NUL, for as
// long as the FileNames lives, however many names follow and wherever it
// is moved.
#include "maildir/file_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using zu::maildir::FileNames;

TEST(FileNames, KeptNamesStayWholeAndTerminatedAcrossBlocksAndMoves) {
    // Short names filling many blocks, an empty one, and names longer than a
    // block, between others.
    std::vector<std::string> names;
    for (int i = 0; i < 20000; ++i) {
        names.push_back(std::to_string(1700000000 + i) + ".M" + std::to_string(i) + "P1.host:2,S");
        if (i == 3) {
            names.emplace_back();
        }
        if (i % 5000 == 7) {
            names.push_back(std::string(70000 + static_cast<std::size_t>(i), 'x'));
        }
    }
    FileNames kept;
    std::vector<std::string_view> views;
    for (const std::string& name : names) {
        views.push_back(kept.keep(name));
    }
    FileNames moved(std::move(kept));
    FileNames target;
    target = std::move(moved);
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(views[i], names[i]) << "name " << i;
        ASSERT_EQ(views[i].data()[views[i].size()], '\0') << "name " << i;
        ASSERT_EQ(std::strlen(views[i].data()), names[i].size()) << "name " << i;
    }
}

TEST(FileNames, KeptNamesAreCopies) {
    std::string name = "1.a:2,S";
    FileNames kept;
    const std::string_view view = kept.keep(name);
    name.assign("changed");
    EXPECT_EQ(view, "1.a:2,S");
    EXPECT_NE(view.data(), name.data());
}

}  // namespace
