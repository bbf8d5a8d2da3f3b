// Joining and splitting paths as text.
#pragma once

#include <string>
#include <string_view>

namespace zu::fileio {

// "<directory>/<name>", with one slash.
[[nodiscard]] std::string pathIn(std::string_view directory, std::string_view name);

// A path's directory and last part: "/home/ann/Maildir/" gives "/home/ann"
// and "Maildir"; "Maildir" gives "." and "Maildir"; "/" gives "/" and "".
struct PathParts {
    std::string directory;
    std::string name;
};
[[nodiscard]] PathParts splitPath(std::string_view path);

}  // namespace zu::fileio
