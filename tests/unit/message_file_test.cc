// MessageFile byte for byte: which pieces each read delivers, the read that
// sets the end flag, and the read that finds nothing and must leave the
// buffer alone. The reader converts and buffers its input in 64 KiB chunks,
// so the cases near offset 65536 put a CR, a byte 26, a line feed or a
// 4095-byte piece boundary exactly on the seam between two chunks.
#include "functions/message_file.h"

#include "fileio/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference_reader.h"
#include "scratch_dir.h"

namespace {

using test_support::openDescriptorCount;
using test_support::ScratchDir;
using unit::chunk;
using unit::lastPiece;
using unit::nothingLeft;
using unit::piece;
using unit::Read;

// Taken from the class so that the seam cases follow it. The LongLines cases spell out 4094, 4095
// and 8190 instead, so a new limit means changing those by hand.
constexpr std::size_t longest = zu::MessageFile::longestPiece;
const std::string ctrlZ(1, '\x1a');

std::string run(std::size_t length, char byte = 'b') { return std::string(length, byte); }

// A file and the reads it must give, put together part by part.
class FileCase {
public:
    // The builder methods return the object itself, so a case is written as one chain. linesUpTo()
    // extends both the file and the expected reads; bytes() and reads() extend one side each and
    // have to be used together to keep the two in step.
    explicit FileCase(const char* label) : label_(label) {}

    // Whole lines of 'a', each with its line end, until the file is `offset`
    // bytes long; the byte at `offset` then starts a line.
    FileCase& linesUpTo(std::size_t offset) {
        // The filler starts at the file's present size, so the call can be repeated to reach a
        // later offset. After linesUpTo(chunk - 2), bytes("x\x1ay\n") puts x at 65534, byte 26 at
        // 65535, the last byte of the first chunk, and y at 65536.
        const std::string lines = unit::linesUpTo(bytes_.size(), offset, 1000);
        for (std::size_t start = 0; start < lines.size();) {
            const std::size_t end = lines.find('\n', start);
            // The line end is left out, since a read does not deliver it. Filler lines stay well
            // below 4095 bytes, so each one is exactly one piece.
            reads_.push_back(piece(lines.substr(start, end - start)));
            start = end + 1;
        }
        bytes_ += lines;
        return *this;
    }
    FileCase& bytes(std::string_view more) {
        bytes_ += more;
        return *this;
    }
    FileCase& reads(std::vector<Read> more) {
        reads_.insert(reads_.end(), more.begin(), more.end());
        return *this;
    }

    [[nodiscard]] const char* label() const noexcept { return label_; }
    [[nodiscard]] const std::string& fileBytes() const noexcept { return bytes_; }
    [[nodiscard]] const std::vector<Read>& expected() const noexcept { return reads_; }

private:
    const char* label_;
    std::string bytes_;
    std::vector<Read> reads_;
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.label(); }

FileCase simple(const char* label, std::string_view file, std::vector<Read> reads) {
    return FileCase(label).bytes(file).reads(std::move(reads));
}

class MessageFileReads : public testing::TestWithParam<FileCase> {
protected:
    ScratchDir dir_;
};

TEST_P(MessageFileReads, DeliversExactlyThesePieces) {
    const FileCase& c = GetParam();
    const std::string path = dir_.write("message", c.fileBytes());
    EXPECT_EQ(unit::differenceBetween(unit::readThroughMessageFile(path, c.fileBytes()),
                                      c.expected()),
              "");
}

// The independent reference must agree with every hand-written case too;
// otherwise the randomised comparison would prove nothing.
TEST_P(MessageFileReads, ReferenceReaderAgrees) {
    const FileCase& c = GetParam();
    EXPECT_EQ(unit::differenceBetween(unit::referenceReads(c.fileBytes()), c.expected()), "");
}

// GoogleTest needs names that are unique within one instantiation and made of letters, digits and
// underscores, so the labels must keep to that.
std::string caseName(const testing::TestParamInfo<FileCase>& info) { return info.param.label(); }

// The kinds of read differ in the end flag. After a final line end, one more read is needed to
// find nothing: "A\nB\n" gives A, B and then nothing. Without it the last read carries text and
// flag together: "A\nB" gives A, then B as lastPiece. Carriage returns vanish wherever they stand,
// so "\r\r\r" reads like an empty file, while "\r\n" is one empty line.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, MessageFileReads,
    testing::Values(
        simple("lfLines", "A\nB\n", {piece("A"), piece("B"), nothingLeft()}),
        simple("crlfLines", "A\r\nB\r\n", {piece("A"), piece("B"), nothingLeft()}),
        simple("lastLineWithoutLineEnd", "A\nB", {piece("A"), lastPiece("B")}),
        simple("crlfLastLineWithoutLineEnd", "A\r\nB", {piece("A"), lastPiece("B")}),
        simple("crInsideLine", "A\rB\n", {piece("AB"), nothingLeft()}),
        simple("crBeforeLfAndAfter", "A\n\rB\r\r\n", {piece("A"), piece("B"), nothingLeft()}),
        simple("onlyCarriageReturns", "\r\r\r", {nothingLeft()}),
        simple("crLfOnly", "\r\n", {piece(""), nothingLeft()}),
        simple("emptyFile", "", {nothingLeft()}),
        simple("emptyLines", "\n\nX\n\n", {piece(""), piece(""), piece("X"), piece(""), nothingLeft()}),
        simple("leadingBlanksKept", "  x\n\tY \n", {piece("  x"), piece("\tY "), nothingLeft()}),
        simple("highBytesKept", "\xff\xe4\x80\n", {piece("\xff\xe4\x80"), nothingLeft()})),
    caseName);

// Whether byte 26 is the file's last byte is judged before carriage returns are removed, so in
// "A\n\x1a\r" it stays although nothing follows it in the result. Of two at the end only the
// second goes. Literals such as "A\x1a" "B" are split because a hex escape takes in all hex digits
// after it, and B is one.
INSTANTIATE_TEST_SUITE_P(
    ByteTwentySix, MessageFileReads,
    testing::Values(
        simple("finalRemovedAfterLineEnd", "A\nB\n\x1a", {piece("A"), piece("B"), nothingLeft()}),
        simple("finalRemovedWithoutLineEnd", "A\nB\x1a", {piece("A"), lastPiece("B")}),
        simple("fileOfOnlyOne", ctrlZ, {nothingLeft()}),
        simple("innerKept", "A\x1a" "B\n", {piece("A\x1a" "B"), nothingLeft()}),
        simple("beforeLineEndKept", "A\x1a\n", {piece("A\x1a"), nothingLeft()}),
        simple("firstOfTwoKept", "A\x1a\x1a", {lastPiece("A\x1a")}),
        simple("twoOnlyFirstKept", "\x1a\x1a", {lastPiece(ctrlZ)}),
        // The CR goes, but it was the file's last byte, not the 26.
        simple("followedByFinalCr", "A\n\x1a\r", {piece("A"), lastPiece(ctrlZ)}),
        simple("followedByFinalCrLf", "A\x1a\r\n", {piece("A\x1a"), nothingLeft()})),
    caseName);

// The strings are built with an explicit length because a plain literal would be cut at its first
// NUL; "A\0B\nC\n" is 6 bytes. A NUL counts as an ordinary byte, so a file of one NUL is not an
// empty file.
INSTANTIATE_TEST_SUITE_P(
    NulBytes, MessageFileReads,
    testing::Values(
        simple("insideLine", std::string("A\0B\nC\n", 6),
               {piece(std::string("A\0B", 3)), piece("C"), nothingLeft()}),
        simple("startOfLine", std::string("X\n\0A\n", 5),
               {piece("X"), piece(std::string("\0A", 2)), nothingLeft()}),
        simple("onlyNul", std::string("\0", 1), {lastPiece(std::string("\0", 1))}),
        simple("nulThenLineEnd", std::string("\0\n", 2),
               {piece(std::string("\0", 1)), nothingLeft()})),
    caseName);

// A read stops at 4095 bytes even if the line end comes next, and that line end then gives an
// empty piece of its own; a line of 4094 gives just one piece. A line of 5000 splits into 4095 and
// 905. A full piece that reaches the end of the file already carries the end flag, so nothing
// follows it. Lengths count after conversion: 2000 bytes, a carriage return and 2095 more make
// exactly 4095.
INSTANTIATE_TEST_SUITE_P(
    LongLines, MessageFileReads,
    testing::Values(
        simple("line4094", run(4094) + "\n", {piece(run(4094)), nothingLeft()}),
        simple("line4095", run(4095) + "\n", {piece(run(4095)), piece(""), nothingLeft()}),
        simple("line4096", run(4096) + "\n", {piece(run(4095)), piece("b"), nothingLeft()}),
        simple("line5000", run(5000) + "\n", {piece(run(4095)), piece(run(905)), nothingLeft()}),
        simple("line8190", run(8190) + "\n",
               {piece(run(4095)), piece(run(4095)), piece(""), nothingLeft()}),
        simple("line4095WithoutLineEnd", run(4095), {lastPiece(run(4095))}),
        simple("line8190WithoutLineEnd", run(8190), {piece(run(4095)), lastPiece(run(4095))}),
        simple("line4095ThenMore", run(4095) + "\nC\n",
               {piece(run(4095)), piece(""), piece("C"), nothingLeft()}),
        simple("line4095WithCrLf", run(4095) + "\r\n", {piece(run(4095)), piece(""), nothingLeft()}),
        simple("line4095AfterCrRemoval", run(2000) + "\r" + run(2095) + "\n",
               {piece(run(4095)), piece(""), nothingLeft()}),
        simple("line4095EndingInFinal26", run(4095) + "\x1a", {lastPiece(run(4095))}),
        simple("line4096EndingInFinal26", run(4095) + "\x1a\x1a",
               {piece(run(4095)), lastPiece(ctrlZ)})),
    caseName);

// First chunk: file offsets 0..65535. The offsets named are file offsets.
INSTANTIATE_TEST_SUITE_P(
    ChunkSeam, MessageFileReads,
    testing::Values(
        FileCase("ctrlZAt65535InsideLine")
            .linesUpTo(chunk - 2).bytes("x\x1ay\n").reads({piece("x\x1ay"), nothingLeft()}),
        FileCase("ctrlZAt65535IsLastByte")
            .linesUpTo(chunk - 2).bytes("x\x1a").reads({lastPiece("x")}),
        FileCase("ctrlZAt65535ThenLineEnd")
            .linesUpTo(chunk - 2).bytes("x\x1a\n").reads({piece("x\x1a"), nothingLeft()}),
        FileCase("ctrlZAt65535ThenFinalCr")
            .linesUpTo(chunk - 2).bytes("x\x1a\r").reads({lastPiece("x\x1a")}),
        FileCase("ctrlZAt65535And65536")
            .linesUpTo(chunk - 2).bytes("x\x1a\x1a").reads({lastPiece("x\x1a")}),
        FileCase("ctrlZAt65535StartsLine")
            .linesUpTo(chunk - 1).bytes("\x1ay\n").reads({piece("\x1ay"), nothingLeft()}),
        FileCase("ctrlZAt65536IsLastByte")
            .linesUpTo(chunk - 2).bytes("xy\x1a").reads({lastPiece("xy")}),
        FileCase("ctrlZAt65536InsideLine")
            .linesUpTo(chunk - 2).bytes("xy\x1az\n").reads({piece("xy\x1az"), nothingLeft()}),
        FileCase("crAt65535ThenLf")
            .linesUpTo(chunk - 2).bytes("x\r\ny\n").reads({piece("x"), piece("y"), nothingLeft()}),
        FileCase("crAt65535InsideLine")
            .linesUpTo(chunk - 2).bytes("x\ry\n").reads({piece("xy"), nothingLeft()}),
        FileCase("crAt65535IsLastByte")
            .linesUpTo(chunk - 2).bytes("x\r").reads({lastPiece("x")}),
        FileCase("crAt65536")
            .linesUpTo(chunk - 2).bytes("xy\r\nz").reads({piece("xy"), lastPiece("z")}),
        FileCase("lfAt65535")
            .linesUpTo(chunk - 2).bytes("x\ny\n").reads({piece("x"), piece("y"), nothingLeft()}),
        FileCase("lfAt65535IsLastByte")
            .linesUpTo(chunk - 2).bytes("x\n").reads({piece("x"), nothingLeft()}),
        FileCase("lfAt65536")
            .linesUpTo(chunk - 1).bytes("x\ny").reads({piece("x"), lastPiece("y")}),
        FileCase("pieceEndsAt65535ThenLf")
            .linesUpTo(chunk - longest).bytes(run(longest) + "\n")
            .reads({piece(run(longest)), piece(""), nothingLeft()}),
        FileCase("pieceEndsAt65535ThenMore")
            .linesUpTo(chunk - longest).bytes(run(longest) + "cd\n")
            .reads({piece(run(longest)), piece("cd"), nothingLeft()}),
        FileCase("pieceEndsAt65535AtEndOfFile")
            .linesUpTo(chunk - longest).bytes(run(longest))
            .reads({lastPiece(run(longest))}),
        FileCase("pieceEndsAt65536ThenLf")
            .linesUpTo(chunk - longest + 1).bytes(run(longest) + "\n")
            .reads({piece(run(longest)), piece(""), nothingLeft()}),
        FileCase("pieceEndsAt65535ThenFinalCtrlZ")
            .linesUpTo(chunk - longest).bytes(run(longest) + "\x1a")
            .reads({lastPiece(run(longest))}),
        FileCase("pieceWithCrAt65535")
            .linesUpTo(chunk - longest).bytes(run(longest - 1) + "\rb\n")
            .reads({piece(run(longest)), piece(""), nothingLeft()}),
        FileCase("lineOf4095WithCtrlZAt65535")
            .linesUpTo(chunk - longest).bytes(run(longest - 1) + "\x1a\n")
            .reads({piece(run(longest - 1) + ctrlZ), piece(""), nothingLeft()})),
    caseName);

// Chunks that the conversion empties, and a second seam after a held-back 26.
INSTANTIATE_TEST_SUITE_P(
    WholeChunks, MessageFileReads,
    testing::Values(
        simple("chunkOfCarriageReturnsThenText", run(chunk, '\r') + "A\n",
               {piece("A"), nothingLeft()}),
        simple("carriageReturnsThenFinalCtrlZ", run(chunk - 1, '\r') + "\x1a", {nothingLeft()}),
        simple("carriageReturnsThenCtrlZAndText", run(chunk - 1, '\r') + "\x1a" "A",
               {lastPiece("\x1a" "A")}),
        simple("carriageReturnsThenCtrlZAndFinalCr", run(chunk - 1, '\r') + "\x1a\r",
               {lastPiece(ctrlZ)}),
        simple("twoChunksOfCarriageReturns", run(2 * chunk + 3, '\r'), {nothingLeft()}),
        // A 26 held back at the first seam shifts the second read by one
        // byte: it ends at offset 131070.
        FileCase("finalCtrlZAtSecondSeam")
            .linesUpTo(chunk - 2).bytes("x\x1a\n").reads({piece("x\x1a")})
            .linesUpTo(2 * chunk - 3).bytes("y\x1a").reads({lastPiece("y")}),
        FileCase("ctrlZAtBothSeams")
            .linesUpTo(chunk - 2).bytes("x\x1a\n").reads({piece("x\x1a")})
            .linesUpTo(2 * chunk - 3).bytes("y\x1a\x1a").reads({lastPiece("y\x1a")}),
        FileCase("finalCtrlZAfterSecondSeam")
            .linesUpTo(chunk - 2).bytes("x\x1a\n").reads({piece("x\x1a")})
            .linesUpTo(2 * chunk - 2).bytes("y\x1a").reads({lastPiece("y")})),
    caseName);

TEST(MessageFileLongLine, SeveralMegabytesComeInWholePieces) {
    ScratchDir dir;
    // This is 5242897 bytes, 80 chunks of 64 KiB and 17 bytes more, so the line crosses many
    // seams. It divides into 1280 pieces of 4095 and a rest of 1297; as the rest is not 0, no
    // empty piece follows.
    constexpr std::size_t length = 5 * 1024 * 1024 + 17;
    const std::string path = dir.write("long", run(length) + "\n");
    zu::MessageFile file;
    ASSERT_TRUE(file.open(std::move(zu::fileio::openRegularFile(path.c_str()).value())));
    zu::MessageFile::LineBuffer line;
    std::vector<std::size_t> sizes;
    // The second condition keeps a reader that never sets its end flag from looping forever: the
    // line cannot give more pieces than it has bytes.
    while (!file.atEnd() && sizes.size() <= length) {
        const std::string_view piece = file.readLine(line);
        // The read that only finds the end returns nothing and sets the flag, so it is not
        // counted. An empty piece without the flag would be.
        if (!(piece.empty() && file.atEnd())) {
            sizes.push_back(piece.size());
        }
    }
    std::vector<std::size_t> expected(length / longest, longest);
    expected.push_back(length % longest);
    EXPECT_EQ(sizes, expected);
}

TEST(MessageFileOpen, RefusesADescriptorThatIsNotOpen) {
    zu::MessageFile file;
    // A default UniqueFd holds no descriptor, and open() has to report that at once by answering
    // false.
    EXPECT_FALSE(file.open(zu::fileio::UniqueFd()));
}

TEST(MessageFileReuse, OpeningAgainStartsFresh) {
    ScratchDir dir;
    // There is no line end after B, so the second read delivers it together with the end flag.
    // That flag is the state the second open() has to clear.
    const std::string first = dir.write("first", "A\nB");
    const std::string second = dir.write("second", "C\n");
    zu::MessageFile file;
    zu::MessageFile::LineBuffer line;
    ASSERT_TRUE(file.open(std::move(zu::fileio::openRegularFile(first.c_str()).value())));
    static_cast<void>(file.readLine(line));
    static_cast<void>(file.readLine(line));
    ASSERT_TRUE(file.atEnd());

    ASSERT_TRUE(file.open(std::move(zu::fileio::openRegularFile(second.c_str()).value())));
    EXPECT_FALSE(file.atEnd());
    // STREQ reads data() up to a NUL, so this also checks that the reader terminates the line in
    // the buffer, where B stood before.
    EXPECT_STREQ(file.readLine(line).data(), "C");
    EXPECT_FALSE(file.atEnd());
}

// What openRegularFile is given, made in a scratch directory; returns the
// path. Delivery opens the mail file it is given so; message files are
// opened by the store, where they lie.
struct OpenCase {
    const char* label;
    // A plain function pointer, so the lambdas below can capture nothing and get the directory as
    // their argument. The path is made inside the running test because the scratch directory does
    // not exist earlier.
    std::string (*make)(const ScratchDir& dir);
    bool opens;
    // Set where the refusal rests on permission bits, which do not bind root. As root such a case
    // goes through openAsNobody(), and opens is not consulted.
    bool needsUnprivileged = false;
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.label; }

class RegularFileOpen : public testing::TestWithParam<OpenCase> {};

// Root reads files whatever their permission bits say, so as root the open
// is tried by a user without that power. 0: refused as it must be, 1:
// opened, 2: that user could still read the file by itself (so the case
// proves nothing), -1: could not give up root.
int openAsNobody(const std::string& path) {
    return test_support::runUnprivileged([&path] {
        // A plain open serves as the control: only if the permission bits really stop this user
        // does a refusal by openRegularFile() prove anything.
        const int probe = ::open(path.c_str(), O_RDONLY);
        if (probe >= 0) {
            ::close(probe);
            return 2;
        }
        return zu::fileio::openRegularFile(path.c_str()) ? 1 : 0;
    });
}

TEST_P(RegularFileOpen, OpensOnlyReadableRegularFiles) {
    const OpenCase& c = GetParam();
    ScratchDir dir;
    const std::string path = c.make(dir);
    if (c.needsUnprivileged && ::geteuid() == 0) {
        EXPECT_EQ(openAsNobody(path), 0);
        return;
    }
    const std::size_t descriptorsBefore = openDescriptorCount();
    EXPECT_EQ(zu::fileio::openRegularFile(path.c_str()).ok(), c.opens);
    // The result above is a temporary that ends with its statement, so a descriptor it held is
    // closed by now. The count must match for refused paths too: one that was opened, examined and
    // rejected must not stay open.
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

// What decides is the file a path leads to: a link to a regular file opens, while a dangling link,
// a directory and a pipe are refused. Size plays no part, so an empty file opens.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RegularFileOpen,
    testing::Values(
        OpenCase{"regularFile", [](const ScratchDir& d) { return d.write("m", "A\n"); },
                 true},
        OpenCase{"emptyRegularFile", [](const ScratchDir& d) { return d.write("m", ""); },
                 true},
        OpenCase{"missingPath", [](const ScratchDir& d) { return d / "absent"; }, false},
        OpenCase{"emptyPath", [](const ScratchDir&) { return std::string(); }, false},
        OpenCase{"directory", [](const ScratchDir& d) { return d.makeDirectory("sub"); },
                 false},
        OpenCase{"symbolicLinkToFile",
                 [](const ScratchDir& d) {
                     const std::string target = d.write("target", "A\n");
                     const std::string link = d / "link";
                     EXPECT_EQ(::symlink(target.c_str(), link.c_str()), 0);
                     return link;
                 },
                 true},
        OpenCase{"danglingSymbolicLink",
                 [](const ScratchDir& d) {
                     const std::string link = d / "link";
                     EXPECT_EQ(::symlink((d / "nowhere").c_str(), link.c_str()), 0);
                     return link;
                 },
                 false},
        // Nobody writes to this pipe: an open that waits for a writer never returns.
        OpenCase{"namedPipe",
                 [](const ScratchDir& d) {
                     const std::string fifo = d / "fifo";
                     // Mode 0600 lets the owner read, so the refusal must come from the kind of
                     // file and not from its permissions.
                     EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                     return fifo;
                 },
                 false},
        OpenCase{"unreadableFile",
                 [](const ScratchDir& d) {
                     const std::string file = d.write("secret", "A\n");
                     // Mode 0 takes read permission even from the owner, so an ordinary user
                     // running the test is refused without any change of user.
                     EXPECT_EQ(::chmod(file.c_str(), 0), 0);
                     return file;
                 },
                 false, true}),
    [](const testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.label); });

}  // namespace
