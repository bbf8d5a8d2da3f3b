// Failures told in words, for procedures that ask why a call failed.
#pragma once

#include <string>
#include <string_view>

namespace zu::fileio {

// "<step> <path>: <the system's text for error>", for example
// "cannot open /home/ann/Maildir/cur: No such file or directory"; without
// the colon and text when error is 0.
[[nodiscard]] std::string failureText(std::string_view step, std::string_view path, int error);

}  // namespace zu::fileio
