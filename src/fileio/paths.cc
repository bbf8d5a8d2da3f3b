/*
 * Joins and splits paths purely as text, without asking the file system.
 */
#include "fileio/paths.h"

namespace zu::fileio {

std::string pathIn(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

PathParts splitPath(std::string_view path) {
    // Stops at one character, so "///" ends as "/" and not as an empty path.
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path == "/") {
        return {"/", ""};
    }
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return {".", std::string(path)};
    }
    // "/Maildir" has its only slash at 0, where the cut would leave an empty directory.
    return {slash == 0 ? "/" : std::string(path.substr(0, slash)), std::string(path.substr(slash + 1))};
}

}  // namespace zu::fileio
