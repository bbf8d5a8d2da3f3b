// A read error in the middle of a message file is never taken for its end:
// the pieces that lie whole before it come as they would, the read that
// runs into it reports the failure (no piece, no end flag), and so does
// every read after it. This executable is linked with -Wl,--wrap=read, so
// the test can make one read() call fail.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "reference_reader.h"
#include "scratch_dir.h"

extern "C" ssize_t __real_read(int fd, void* data, size_t length);

namespace {

// Calls to read() still to pass before one fails with EIO; negative: none fails.
int readsBeforeFailure = -1;

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* data, size_t length) {
    if (readsBeforeFailure == 0) {
        readsBeforeFailure = -1;
        errno = EIO;
        return -1;
    }
    if (readsBeforeFailure > 0) {
        --readsBeforeFailure;
    }
    return __real_read(fd, data, length);
}

namespace {

using test_support::ScratchDir;
using unit::chunk;
using unit::linesUpTo;

// The lines of 'a' that lead up to the bytes that matter are this long.
constexpr std::size_t lineLength = 100;

struct ReadErrorCase {
    const char* label;
    std::string bytes;
    int goodReads;            // read() calls that succeed before the failing one
    std::size_t bytesBefore;  // file bytes those calls deliver
};

void PrintTo(const ReadErrorCase& c, std::ostream* out) { *out << c.label; }

class MessageFileReadError : public testing::TestWithParam<ReadErrorCase> {
protected:
    void TearDown() override { readsBeforeFailure = -1; }
};

// What the reader must give: the reads of the bytes before the error, up to
// the last one, whose piece or end only a further read() could confirm; that
// one meets the error instead.
std::vector<unit::Read> readsUpToTheError(const std::string& bytesBefore) {
    std::vector<unit::Read> reads = unit::referenceReads(bytesBefore);
    reads.back() = unit::readFailure();
    return reads;
}

TEST_P(MessageFileReadError, ReportsTheErrorNotTheEnd) {
    const ReadErrorCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.write("message", c.bytes);
    readsBeforeFailure = c.goodReads;
    const std::vector<unit::Read> reads = unit::readThroughMessageFile(path, c.bytes);
    EXPECT_EQ(readsBeforeFailure, -1) << "the failing read() was never made";
    EXPECT_EQ(unit::differenceBetween(reads, readsUpToTheError(c.bytes.substr(0, c.bytesBefore))),
              "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MessageFileReadError,
    testing::Values(
        ReadErrorCase{"firstRead", "A\nB\n", 0, 0},
        ReadErrorCase{"insideLine", linesUpTo(0, chunk - 2, lineLength) + "xyz\nmore\n", 1,
                      chunk},
        ReadErrorCase{"afterLineEnd", linesUpTo(0, chunk, lineLength) + "more\n", 1, chunk},
        ReadErrorCase{"insideLongPiece",
                      linesUpTo(0, chunk - 100, lineLength) + std::string(5000, 'b') + "\n", 1,
                      chunk},
        ReadErrorCase{"thirdRead", linesUpTo(0, 3 * chunk, lineLength), 2, 2 * chunk},
        // The error must not make the held-back byte 26 the file's last.
        ReadErrorCase{"afterHeldBackCtrlZ", linesUpTo(0, chunk - 1, lineLength) + "\x1a" "b\n", 1,
                      chunk},
        ReadErrorCase{"afterLongestPiece",
                      linesUpTo(0, chunk - 4095, lineLength) + std::string(4095, 'b') + "c\n", 1,
                      chunk},
        ReadErrorCase{"emptyLineAtChunkEnd", linesUpTo(0, chunk - 1, lineLength) + "\nX\n", 1,
                      chunk}),
    [](const testing::TestParamInfo<ReadErrorCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace
