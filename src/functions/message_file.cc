#include "functions/message_file.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zu {

char* withoutCarriageReturns(char* begin, char* end) noexcept {
    char* out = static_cast<char*>(std::memchr(begin, '\r', static_cast<std::size_t>(end - begin)));
    if (out == nullptr) {
        return end;
    }
    for (const char* in = out + 1; in < end;) {
        const auto* cr =
            static_cast<const char*>(std::memchr(in, '\r', static_cast<std::size_t>(end - in)));
        const char* stop = cr != nullptr ? cr : end;
        const auto length = static_cast<std::size_t>(stop - in);
        std::memmove(out, in, length);
        out += length;
        in = stop + 1;
    }
    return out;
}

bool MessageFile::open(fileio::UniqueFd fd, std::uint64_t size) noexcept {
    close();
    if (!fd) {
        return false;
    }
    chunk_.reset(new (std::nothrow) char[chunkSize]);
    if (!chunk_) {
        return false;
    }
    fd_ = std::move(fd);
    next_ = end_ = chunk_.get();
    size_ = size;
    read_ = 0;
    drained_ = false;
    substituteHeldBack_ = false;
    atEnd_ = false;
    failed_ = false;
    return true;
}

void MessageFile::close() noexcept {
    fd_.reset();
    chunk_.reset();
    next_ = end_ = nullptr;
}

std::size_t MessageFile::readRaw(char* into, std::size_t room) noexcept {
    const ssize_t got = fileio::readSome(fd_.get(), into, room);
    if (got <= 0) {
        drained_ = true;
        failed_ = got < 0 || read_ < size_;
        return 0;
    }
    read_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
}

// Refills the chunk with converted text; false when no text is left. A byte
// 26 at the end of a read is held back until the next read shows whether it
// was the last byte of the file.
bool MessageFile::fill() noexcept {
    while (!drained_) {
        char* const begin = chunk_.get();
        char* out = begin;
        if (substituteHeldBack_) {
            *out++ = endOfTextMark;
        }
        const std::size_t got = readRaw(out, chunkSize - static_cast<std::size_t>(out - begin));
        if (got == 0) {
            // The held-back byte was the file's last: it is dropped. After a
            // read error nothing read here is used at all.
            substituteHeldBack_ = false;
            return false;
        }
        char* end = out + got;
        substituteHeldBack_ = end[-1] == endOfTextMark;
        if (substituteHeldBack_) {
            --end;
        }
        end = withoutCarriageReturns(begin, end);
        if (end != begin) {
            next_ = begin;
            end_ = end;
            return true;
        }
    }
    return false;
}

std::string_view MessageFile::readLine(LineBuffer& line) noexcept {
    const std::string_view piece = nextPiece(line);
    // Whatever a read error cut short is no piece of the message.
    return failed_ ? std::string_view() : piece;
}

std::string_view MessageFile::nextPiece(LineBuffer& line) noexcept {
    if (!hasByte()) {
        atEnd_ = !failed_;
        return "";
    }
    // Nearly every line lies whole in the buffer: no copy then.
    const std::size_t room = std::min(static_cast<std::size_t>(end_ - next_), longestPiece);
    if (auto* lf = static_cast<char*>(std::memchr(next_, '\n', room)); lf != nullptr) {
        char* const piece = next_;
        *lf = '\0';
        next_ = lf + 1;
        return {piece, static_cast<std::size_t>(lf - piece)};
    }
    return copyLine(line);
}

// A piece that reaches the end of the buffer, or is longer than the longest.
std::string_view MessageFile::copyLine(LineBuffer& line) noexcept {
    std::size_t copied = 0;
    bool lineEndNext = false;
    while (copied < longestPiece && hasByte()) {
        const auto available = static_cast<std::size_t>(end_ - next_);
        const std::size_t room = std::min(available, longestPiece - copied);
        const void* lf = std::memchr(next_, '\n', room);
        const std::size_t take =
            lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - next_) : room;
        std::memcpy(line.data() + copied, next_, take);
        copied += take;
        next_ += take;
        if (lf != nullptr) {
            lineEndNext = true;
            break;
        }
    }
    line[copied] = '\0';
    if (!lineEndNext && !hasByte()) {
        atEnd_ = !failed_;
    } else if (copied < longestPiece && lineEndNext) {
        ++next_;  // the line end belongs to this piece
    }
    return {line.data(), copied};
}

}  // namespace zu
