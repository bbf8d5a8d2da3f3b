// MessageFile's line pieces against a byte-at-a-time reading of the same
// rules, on the input written to a file.
//
// The reader converts the file in 64 KiB chunks and holds back a byte 26 at
// a chunk's end, so the interesting places are near multiples of 64 KiB. The
// first input byte therefore chooses how the rest becomes the file:
//   shape % 4 == 0: the rest as it is
//   shape % 4 == 1: the rest repeated up to a length L
//   shape % 4 == 2: L filler bytes (the fourth input byte), then the rest
//   shape % 4 == 3: the rest, then filler up to L
// with L = base + delta, base one of 0, 4095, 64 KiB, 128 KiB (bits 2-3 of
// shape) and delta (bytes 1-2) in -2048..2047.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "check.h"
#include "fileio/regular_file.h"
#include "functions/message_file.h"

namespace {

using zu::MessageFile;

constexpr char carriageReturn = '\r';
constexpr char substitute = 26;
constexpr std::size_t longestPiece = 4095;
static_assert(MessageFile::longestPiece == longestPiece);

std::string fileFor(std::string_view input) {
    if (input.empty()) {
        return {};
    }
    const auto shape = static_cast<unsigned char>(input[0]);
    if (shape % 4 == 0 || input.size() < 3) {
        return std::string(input.substr(1));
    }
    constexpr std::array<long, 4> bases = {0, 4095, 64 * 1024, 128 * 1024};
    const long delta =
        static_cast<long>((static_cast<unsigned char>(input[1]) << 8 |
                           static_cast<unsigned char>(input[2])) % 4096) - 2048;
    const auto length = static_cast<std::size_t>(std::max(0L, bases[(shape >> 2) % 4] + delta));
    std::string_view rest = input.substr(3);
    std::string file;
    if (shape % 4 == 1) {
        if (rest.empty()) {
            return {};
        }
        while (file.size() < length) {
            file.append(rest.substr(0, length - file.size()));
        }
        return file;
    }
    const char filler = rest.empty() ? 'a' : rest.front();
    rest = rest.empty() ? rest : rest.substr(1);
    if (shape % 4 == 2) {
        file.assign(length, filler);
        file.append(rest);
    } else {
        file.assign(rest);
        file.resize(std::max(file.size(), length), filler);
    }
    return file;
}

// The text the reader must see: a byte 26 goes only when it is the file's
// very last byte, and every carriage return goes.
std::string referenceText(std::string raw) {
    if (!raw.empty() && raw.back() == substitute) {
        raw.pop_back();
    }
    std::string text;
    for (const char c : raw) {
        if (c != carriageReturn) {
            text.push_back(c);
        }
    }
    return text;
}

class ReferenceReader {
public:
    explicit ReferenceReader(std::string text) : text_(std::move(text)) {}

    // Returns how many bytes of `line` it wrote: the piece and its NUL.
    std::size_t readLine(MessageFile::LineBuffer& line) {
        if (at_ == text_.size()) {
            atEnd_ = true;
            return 0;
        }
        std::size_t copied = 0;
        while (at_ < text_.size() && text_[at_] != '\n' && copied < longestPiece) {
            line[copied++] = text_[at_++];
        }
        line[copied] = '\0';
        if (at_ == text_.size()) {
            atEnd_ = true;
        } else if (copied < longestPiece) {
            ++at_;  // the next byte is the line end
        }
        // After a piece of the longest length a line end waits for the next
        // read, which gives an empty piece.
        return copied + 1;
    }

    [[nodiscard]] bool atEnd() const { return atEnd_; }

private:
    std::string text_;
    std::size_t at_ = 0;
    bool atEnd_ = false;
};

class ScratchFile {
public:
    ScratchFile() {
        char pattern[] = "/tmp/zu-fuzz-message-file.XXXXXX";
        ZU_FUZZ_CHECK(::mkdtemp(pattern) != nullptr);
        directory_ = pattern;
        path_ = directory_ + "/message";
    }
    ~ScratchFile() {
        ::unlink(path_.c_str());
        ::rmdir(directory_.c_str());
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // A new file each time: truncating one with unwritten pages makes ext4
    // flush them first, which would slow every input down.
    void write(const std::string& bytes) const {
        ::unlink(path_.c_str());
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ZU_FUZZ_CHECK(fd >= 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
            ZU_FUZZ_CHECK(wrote > 0);
            done += static_cast<std::size_t>(wrote);
        }
        ZU_FUZZ_CHECK(::close(fd) == 0);
    }
    [[nodiscard]] const char* path() const { return path_.c_str(); }

private:
    std::string directory_;
    std::string path_;
};

// Bytes a read must leave alone; a pattern rather than zeros, so that a
// stray NUL or a copy past the piece shows.
void fillWithPattern(MessageFile::LineBuffer& line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        line[i] = static_cast<char>(0xA5 ^ (i * 7));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFile scratch;
    const std::string file = fileFor({reinterpret_cast<const char*>(data), size});
    scratch.write(file);

    const std::string text = referenceText(file);
    ReferenceReader reference(text);
    MessageFile reader;
    zu::fileio::Result<zu::fileio::UniqueFd> opened = zu::fileio::openRegularFile(scratch.path());
    ZU_FUZZ_CHECK(opened && reader.open(std::move(opened.value())));

    // Both buffers start with the same pattern. After each read the piece the
    // reader gave (in its buffer or elsewhere) is compared with the one the
    // reference wrote, and the bytes written get their pattern back, so
    // between reads both buffers hold nothing but the pattern; a byte the
    // reader writes anywhere else stays until the whole buffers are
    // compared, every so many reads and at the end.
    MessageFile::LineBuffer got;
    MessageFile::LineBuffer want;
    fillWithPattern(got);
    fillWithPattern(want);
    const MessageFile::LineBuffer pattern = got;
    constexpr std::size_t readsBetweenWholeComparisons = 256;
    // Every read takes at least one byte, except the one that finds none
    // and the one after it, so this bounds a reader that loops.
    const std::size_t mostReads = text.size() + 2;
    std::size_t reads = 0;
    bool oneMoreAfterEnd = true;
    while (!reference.atEnd() || oneMoreAfterEnd) {
        if (reference.atEnd()) {
            oneMoreAfterEnd = false;  // a read after the end changes nothing
        }
        ZU_FUZZ_CHECK(++reads <= mostReads);
        const std::string_view piece = reader.readLine(got);
        const std::size_t written = reference.readLine(want);
        // The piece and its NUL, wherever the reader left them.
        const bool samePiece = written == 0 ? piece.empty()
                                            : piece.size() + 1 == written &&
                                                  std::memcmp(piece.data(), want.data(), written) == 0;
        if (piece.data() == got.data()) {
            std::memcpy(got.data(), pattern.data(), written);
        }
        std::memcpy(want.data(), pattern.data(), written);
        const bool same = samePiece && (reads % readsBetweenWholeComparisons != 0 || got == want);
        if (!same) {
            std::fprintf(stderr, "read %zu differs (file of %zu bytes)\n", reads, file.size());
        }
        ZU_FUZZ_CHECK(same);
        ZU_FUZZ_CHECK(reader.atEnd() == reference.atEnd());
    }
    ZU_FUZZ_CHECK(got == want);
    reader.close();
    return 0;
}
