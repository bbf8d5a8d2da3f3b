#include "fileio/failure_text.h"

#include <array>
#include <cstring>

namespace zu::fileio {

std::string failureText(std::string_view step, std::string_view path, int error) {
    std::string text(step);
    text += ' ';
    text += path;
    if (error != 0) {
        std::array<char, 128> buffer{};
        // The GNU strerror_r: thread-safe, and it may answer a static text
        // instead of filling the buffer.
        const char* system = ::strerror_r(error, buffer.data(), buffer.size());
        text += ": ";
        text += system;
    }
    return text;
}

}  // namespace zu::fileio
