/*
 * Works out in memory which reads a file's bytes should give, reads the same file through
 * zu::MessageFile, and describes the first point where the two disagree. Both paths produce a
 * vector of Read values, so referenceReads and readThroughMessageFile can be handed straight to
 * differenceBetween. The reference path first converts the whole text and then cuts it into
 * pieces. The MessageFile path also checks how the line buffer was written, which a Read cannot
 * hold, and reports violations through ADD_FAILURE. The small Read builders let expected sequences
 * be written by hand.
 */
#include "reference_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "functions/message_file.h"
#include "fileio/regular_file.h"

namespace unit {

namespace {

constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
constexpr char substitute = 26;
// Counts text bytes only, without the line feed or the NUL; a longer line is split over several
// reads.
constexpr std::size_t longestPiece = 4095;

std::string convertedText(std::string_view file) {
    std::string text;
    for (std::size_t i = 0; i < file.size(); ++i) {
        const bool lastByte = i + 1 == file.size();
        // Carriage returns go wherever they stand, but the substitute byte only as the very last
        // byte of the file: "a\r\n" plus a final 26 becomes "a\n", while a 26 followed by a
        // carriage return stays.
        if (file[i] == carriageReturn || (lastByte && file[i] == substitute)) {
            continue;
        }
        text.push_back(file[i]);
    }
    return text;
}

// A byte value the file does not hold, so it marks what a read left alone.
char untouchedMarker(std::string_view file) {
    std::array<bool, 256> used{};
    for (const char c : file) {
        used[static_cast<unsigned char>(c)] = true;
    }
    for (std::size_t step = 0; step < used.size(); ++step) {
        // The search wraps past 255 to the low values. Zero is skipped because a read ends its
        // piece with NUL, which could not be told from an untouched byte.
        const std::size_t candidate = (0xEE + step) % used.size();
        if (candidate != 0 && !used[candidate]) {
            return static_cast<char>(candidate);
        }
    }
    ADD_FAILURE() << "test file uses every byte value; no marker left";
    return '\x01';
}

// The limit counts input bytes, not printed characters. A backslash is escaped too, so a real one
// cannot be mistaken for the start of an escape.
std::string escaped(std::string_view bytes, std::size_t limit) {
    std::ostringstream out;
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 32 && c < 127 && c != '\\') {
            out << bytes[i];
        } else {
            out << "\\x" << std::hex << static_cast<int>(c) << std::dec;
        }
    }
    if (bytes.size() > limit) {
        out << "...";
    }
    return out.str();
}

std::string describe(const Read& read) {
    // Must come before the test of found, since a failed read has found unset as well.
    if (read.failed) {
        return "read error";
    }
    if (!read.found) {
        return "nothing found, end=" + std::to_string(read.end);
    }
    return std::to_string(read.piece.size()) + " bytes \"" + escaped(read.piece, 24) +
           "\" end=" + std::to_string(read.end);
}

}  // namespace

// Fills the gap between two offsets with whole lines; longestLine includes the line feed and must
// be at least 1. From 10 to 25 with longestLine 10 gives lines of 10 and 5 bytes.
std::string linesUpTo(std::size_t from, std::size_t offset, std::size_t longestLine) {
    std::string lines;
    while (from + lines.size() < offset) {
        const std::size_t length = std::min(offset - from - lines.size(), longestLine);
        lines += std::string(length - 1, 'a') + "\n";
    }
    return lines;
}

Read piece(std::string_view bytes) { return {true, std::string(bytes), false}; }
Read lastPiece(std::string_view bytes) { return {true, std::string(bytes), true}; }
Read nothingLeft() { return {false, {}, true}; }
Read readFailure() { return {false, {}, false, true}; }

std::vector<Read> referenceReads(std::string_view fileBytes) {
    const std::string text = convertedText(fileBytes);
    std::vector<Read> reads;
    std::size_t at = 0;
    for (;;) {
        if (at == text.size()) {
            reads.push_back(nothingLeft());
            return reads;
        }
        std::string bytes;
        while (bytes.size() < longestPiece && at < text.size() && text[at] != lineFeed) {
            bytes.push_back(text[at++]);
        }
        const bool end = at == text.size();
        reads.push_back({true, bytes, end});
        if (end) {
            return reads;
        }
        // A piece cut at full length leaves a following line feed in place. So 4095 letters and a
        // line feed give the full piece, then an empty piece that consumes the line feed, then
        // nothing left.
        if (bytes.size() < longestPiece && text[at] == lineFeed) {
            ++at;
        }
    }
}

std::vector<Read> readThroughMessageFile(const std::string& path, std::string_view fileBytes) {
    std::vector<Read> reads;
    zu::MessageFile file;
    if (!file.open(std::move(zu::fileio::openRegularFile(path.c_str()).value()))) {
        ADD_FAILURE() << "MessageFile::open failed for " << path;
        return reads;
    }
    if (file.atEnd()) {
        ADD_FAILURE() << "end flag set right after open";
        return reads;
    }
    const char marker = untouchedMarker(fileBytes);
    // Every read but the last consumes at least one byte of the text, so more
    // reads than this means the reader no longer moves forward.
    const std::size_t mostReads = fileBytes.size() + 2;
    zu::MessageFile::LineBuffer line;
    while (!file.atEnd()) {
        if (reads.size() == mostReads) {
            ADD_FAILURE() << "reader did not reach the end after " << mostReads << " reads";
            break;
        }
        // Refilled before each read, so bytes left by an earlier read cannot pass for new ones.
        line.fill(marker);
        const std::string_view piece = file.readLine(line);
        if (file.failed()) {
            reads.push_back(readFailure());
            if (file.atEnd() || !piece.empty()) {
                ADD_FAILURE() << "read " << reads.size() << " failed but gave a piece or the end";
            }
            // A failure has to be lasting: the next read must fail too, without a piece or the end
            // flag.
            const std::string_view after = file.readLine(line);
            if (!file.failed() || file.atEnd() || !after.empty()) {
                ADD_FAILURE() << "a read after the failed one did not fail again";
            }
            break;
        }
        const bool untouched =
            std::all_of(line.begin(), line.end(), [&](char c) { return c == marker; });
        // An empty piece with the end flag can only mean nothing was left, because an empty line
        // still has its line feed and so never ends the text in the reference.
        if (piece.empty() && file.atEnd()) {
            if (!untouched) {
                ADD_FAILURE() << "read " << reads.size() + 1 << " found no byte but wrote";
            }
            reads.push_back({false, {}, true});
            continue;
        }
        if (piece.data()[piece.size()] != '\0') {
            ADD_FAILURE() << "read " << reads.size() + 1 << " gave a piece without a NUL behind it";
        }
        if (piece.data() == line.data()) {
            // The marker occurs neither in the file nor as the NUL, so its first position is the
            // number of bytes written: the piece plus one.
            const auto written =
                static_cast<std::size_t>(std::find(line.begin(), line.end(), marker) - line.begin());
            if (written != piece.size() + 1) {
                ADD_FAILURE() << "read " << reads.size() + 1 << " wrote " << written
                              << " bytes for a piece of " << piece.size();
            }
        } else if (!untouched) {
            ADD_FAILURE() << "read " << reads.size() + 1
                          << " wrote into the line buffer but gave a piece elsewhere";
        }
        reads.push_back({true, std::string(piece), file.atEnd()});
    }
    file.close();
    return reads;
}

std::string differenceBetween(const std::vector<Read>& actual, const std::vector<Read>& expected) {
    const std::size_t common = std::min(actual.size(), expected.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (!(actual[i] == expected[i])) {
            return "read " + std::to_string(i + 1) + " of " + std::to_string(expected.size()) +
                   ": got " + describe(actual[i]) + ", expected " + describe(expected[i]);
        }
    }
    // Reached only when the shared reads all agree, so one sequence is a prefix of the other.
    // Equal sequences give an empty string.
    if (actual.size() != expected.size()) {
        std::string text = std::to_string(actual.size()) + " reads instead of " +
                           std::to_string(expected.size());
        if (actual.size() > common) {
            text += "; first extra: " + describe(actual[common]);
        } else {
            text += "; first missing: " + describe(expected[common]);
        }
        return text;
    }
    return {};
}

void PrintTo(const Read& read, std::ostream* out) { *out << describe(read); }

}  // namespace unit
