// MessageFile against the reference reader on many generated files. The
// generator favours what the reader treats specially (CR, LF, byte 26, NUL,
// runs near multiples of 4095) and sizes that cross its 64 KiB chunks; a
// fixed seed keeps every run the same.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "reference_reader.h"
#include "scratch_dir.h"

namespace {

using test_support::ScratchDir;
using unit::chunk;

constexpr std::uint32_t seed = 20240611;

class Generator {
public:
    explicit Generator(std::uint32_t start) : random_(start) {}

    // A file of mixed lines, CRs, 26s and NULs, of a size drawn from a few
    // ranges so that empty, small, one-chunk and several-chunk files all occur.
    std::string file() {
        const std::size_t size = targetSize();
        std::string bytes;
        while (bytes.size() < size) {
            bytes += segment();
        }
        if (below(4) == 0) {
            bytes += special();  // the last byte is often one that is treated specially
        }
        return bytes;
    }

    // A file whose bytes around each chunk seam are drawn from the special ones.
    std::string fileWithBusySeams() {
        std::string bytes = file();
        if (bytes.size() < chunk + 16) {
            bytes.resize(chunk + 16 + below(chunk), 'a');
        }
        for (std::size_t seam = chunk; seam + 8 < bytes.size(); seam += chunk - 1) {
            for (std::size_t at = seam - 8; at < seam + 8; ++at) {
                bytes[at] = special();
            }
        }
        return bytes;
    }

private:
    std::size_t below(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }
    std::size_t targetSize() {
        switch (below(4)) {
        case 0:
            return below(41);
        case 1:
            return below(9001);
        default:
            return chunk - 20 + below(2 * chunk);
        }
    }

    char special() {
        static constexpr char bytes[] = {'a', '\n', '\r', '\x1a', '\0'};
        return bytes[below(sizeof bytes)];
    }

    std::string segment() {
        switch (below(10)) {
        case 0:
            return std::string(4090 + below(11), 'a');  // around one piece
        case 1:
            return std::string(8185 + below(11), 'a');  // around two pieces
        case 2:
            return std::string(below(20000) + 1, 'a');  // long runs
        case 3:
            return "\r\n";
        case 4:
            return std::string(1 + below(3), '\x1a');
        case 5:
            return std::string(1 + below(3), '\0');
        case 6:
            return std::string(1 + below(4), '\r');
        case 7:
            return std::string(1 + below(3), '\n');
        default:
            return std::string(1 + below(60), 'a');
        }
    }

    std::mt19937 random_;
};

void expectSameAsReference(const ScratchDir& dir, const std::string& bytes, int sample) {
    const std::string path = dir.write("generated", bytes);
    const std::string difference = unit::differenceBetween(
        unit::readThroughMessageFile(path, bytes), unit::referenceReads(bytes));
    EXPECT_EQ(difference, "") << "generated file " << sample << " (seed " << seed << "), "
                              << bytes.size() << " bytes";
}

TEST(MessageFileProperty, AgreesWithReferenceOnGeneratedFiles) {
    ScratchDir dir;
    Generator generate(seed);
    for (int sample = 0; sample < 400 && !HasFailure(); ++sample) {
        expectSameAsReference(dir, generate.file(), sample);
    }
}

TEST(MessageFileProperty, AgreesWithReferenceWhenChunkSeamsAreBusy) {
    ScratchDir dir;
    Generator generate(seed + 1);
    for (int sample = 0; sample < 400 && !HasFailure(); ++sample) {
        expectSameAsReference(dir, generate.fileWithBusySeams(), sample);
    }
}

}  // namespace
