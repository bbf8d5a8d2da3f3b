/*
 * Picks the identity a root process takes on in a Maildir from a stat of its directory, and hands
 * it to the caller's `actingAs`.
 */
#include "maildir/owner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "fileio/paths.h"

namespace zu::maildir {

fileio::Done actAsOwnerOf(std::string_view access, bool orParent, fileio::ActingAs& actingAs) {
    if (::geteuid() != 0 || access.empty()) {
        return {};
    }
    std::string path(access);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        // Only ENOENT turns to the parent directory; another error, such as EACCES, is returned
        // even with `orParent`.
        if (errno != ENOENT || !orParent) {
            return fileio::failedAt("cannot open", path);
        }
        path = fileio::splitPath(access).directory;
        if (::stat(path.c_str(), &status) != 0) {
            return fileio::failedAt("cannot open", path);
        }
    }
    const std::optional<fileio::Identity> owner =
        fileio::identityToActAs(status.st_uid, status.st_gid);
    if (!owner) {
        return {};
    }
    return actingAs.begin(*owner);
}

}  // namespace zu::maildir
