// Reads a message's file as text, one line piece at a time.
//
// The text seen is the file's bytes with every carriage return removed and a
// byte 26 (Ctrl-Z) removed when it is the file's very last byte; LF is the
// only line end and NUL is an ordinary byte. A piece holds at most 4095
// bytes; longer lines come as several pieces, and a line whose length is a
// multiple of 4095 is followed by one empty piece that takes its line end
// (a last line without a line end has no such piece).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fileio/unique_fd.h"

namespace zu {

// A byte 26 (Ctrl-Z) that is a file's very last byte is no text: the message
// and header readers drop it.
inline constexpr char endOfTextMark = 26;

// Removes every carriage return of [begin, end) in place, as the message and
// header readers drop them; returns the new end.
[[nodiscard]] char* withoutCarriageReturns(char* begin, char* end) noexcept;

class MessageFile {
public:
    static constexpr std::size_t lineBufferSize = 4096;
    static constexpr std::size_t longestPiece = lineBufferSize - 1;
    using LineBuffer = std::array<char, lineBufferSize>;

    // Takes over the open regular file `file` and reads it from its start;
    // false when it is not open or memory for reading it is short. `size`
    // is the file's size when it was opened: data that ends before it is a
    // failed read, never the end of the message (some file systems answer a
    // failed read with an early end).
    [[nodiscard]] bool open(fileio::UniqueFd file, std::uint64_t size = 0) noexcept;

    // Reads the next piece and sets the end flag when the data ends right
    // behind it. The piece is followed by a NUL and valid until the next
    // read: a piece that ends with its line end inside the read buffer is
    // handed out where it lies, the NUL written over the line end; any other
    // is copied into `line`. When no byte is left at all it only sets the
    // end flag and answers an empty piece, leaving `line` untouched. After a
    // read error see failed().
    [[nodiscard]] std::string_view readLine(LineBuffer& line) noexcept;

    [[nodiscard]] bool atEnd() const noexcept { return atEnd_; }
    // A read error is never the end of the data: the read that meets it
    // answers an empty piece and sets this instead of the end flag, and so
    // does every read after it. The pieces before it are not the whole text.
    [[nodiscard]] bool failed() const noexcept { return failed_; }

    void close() noexcept;

private:
    // Large reads keep system calls rare; the size is independent of the
    // message, so memory stays flat.
    static constexpr std::size_t chunkSize = 64 * 1024;

    [[nodiscard]] bool fill() noexcept;
    [[nodiscard]] std::string_view nextPiece(LineBuffer& line) noexcept;
    [[nodiscard]] std::string_view copyLine(LineBuffer& line) noexcept;
    [[nodiscard]] bool hasByte() noexcept { return next_ != end_ || fill(); }
    [[nodiscard]] std::size_t readRaw(char* into, std::size_t room) noexcept;

    fileio::UniqueFd fd_;
    std::unique_ptr<char[]> chunk_;
    char* next_ = nullptr;
    char* end_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t read_ = 0;
    bool drained_ = false;           // the file has no more bytes, or a read failed
    bool substituteHeldBack_ = false;  // a byte 26 ended the last chunk read
    bool atEnd_ = false;
    bool failed_ = false;
};

}  // namespace zu
