// What MessageFile must deliver, worked out a second time and independently
// of it: the whole file converted first, then cut into pieces one byte at a
// time. Also the driver that reads a file through MessageFile the way the
// retrieval functions do and records exactly what each read gave.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace unit {

// MessageFile converts and buffers its input in chunks of this many bytes.
inline constexpr std::size_t chunk = 64 * 1024;

// Whole lines of 'a', each with its line feed and at most `longestLine`
// bytes long, that take a file of `from` bytes up to `offset` bytes: the
// byte at `offset` then starts a line. Nothing when the file is that long.
[[nodiscard]] std::string linesUpTo(std::size_t from, std::size_t offset, std::size_t longestLine);

// One call of readLine as the caller sees it.
struct Read {
    bool found = true;    // false: the read found no byte and left the buffer untouched
    std::string piece;    // the bytes of the piece, up to the NUL behind it
    bool end = false;     // the end flag after the read
    bool failed = false;  // the read met a read error: no piece, and no end either

    friend bool operator==(const Read&, const Read&) = default;
};

[[nodiscard]] Read piece(std::string_view bytes);      // a piece, more data follows
[[nodiscard]] Read lastPiece(std::string_view bytes);  // a piece that ends the data
[[nodiscard]] Read nothingLeft();                      // the read that finds no byte
[[nodiscard]] Read readFailure();                      // the read that meets a read error

// The reads a file of these bytes gives, up to and including the one that
// sets the end flag.
[[nodiscard]] std::vector<Read> referenceReads(std::string_view fileBytes);

// Reads the file through MessageFile until the end flag is set or a read
// fails; a read after a failed one must fail again. Before each
// read the line buffer is filled with a byte the file does not hold, so that
// what a read wrote there shows. A piece without a NUL behind it, a read
// that writes into the buffer anything but the piece it gives and its NUL,
// and a read that finds no byte but writes, are reported as test failures.
[[nodiscard]] std::vector<Read> readThroughMessageFile(const std::string& path,
                                                       std::string_view fileBytes);

// Empty when the two sequences are equal; otherwise where and how they differ.
[[nodiscard]] std::string differenceBetween(const std::vector<Read>& actual,
                                            const std::vector<Read>& expected);

void PrintTo(const Read& read, std::ostream* out);

}  // namespace unit
