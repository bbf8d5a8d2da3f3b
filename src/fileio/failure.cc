/*
 * Builds failure values, with errno read at the moment of the failed call, and joins their parts
 * into one line of text when asked.
 */
#include "fileio/failure.h"

#include <cerrno>
#include <cstring>
#include <array>

namespace zu::fileio {

namespace {

std::string systemText(int error) {
    std::array<char, 128> buffer{};
    // The GNU strerror_r: thread-safe, and it may answer a static text
    // instead of filling the buffer.
    return ::strerror_r(error, buffer.data(), buffer.size());
}

}  // namespace

std::string Failure::text() const {
    std::string words = step;
    if (!path.empty()) {
        if (!words.empty()) {
            words += ' ';
        }
        words += path;
    }
    if (error != 0 || !detail.empty()) {
        // A colon sets a cause apart from the step; a detail with only a path before it reads on
        // as a sentence: "/a/b" and "is not a regular file" give "/a/b is not a regular file".
        words += words.empty() ? "" : (detail.empty() || !step.empty() ? ": " : " ");
        words += detail.empty() ? systemText(error) : detail;
    }
    return words;
}

Failure failedAt(std::string_view step, std::string_view path) {
    // Taken before the strings are built, since their allocations may change errno.
    const int error = errno;
    return Failure{std::string(step), std::string(path), error, {}};
}

Failure failedWith(std::string_view step, std::string_view path, int error) {
    return Failure{std::string(step), std::string(path), error, {}};
}

Failure refused(std::string_view path, std::string_view detail) {
    return Failure{{}, std::string(path), 0, std::string(detail)};
}

}  // namespace zu::fileio
