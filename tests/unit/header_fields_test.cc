// Header fields by name: which names a call may ask for, which value each
// gets from a header, and how much of the file the reader reads. Every
// header case is read from a file with the buffer a listing uses and again
// with buffers of 1 to 17 bytes, so that lines, folds, carriage returns and
// the byte 26 at the end fall on every boundary between two reads and every
// value is kept through the buffer's reuse and growth.
#include "functions/header_fields.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "scratch_dir.h"

namespace {

using namespace std::string_literals;
using test_support::ScratchDir;

// asked counts each name in the argument, repeats included, while distinct counts names that
// differ in more than case: "subject SUBJECT Subject" is 3 asked and 1 distinct. Both counts are
// compared only when taken is true; refused rows fill them with 0.
struct NamesCase {
    const char* label;
    std::string argument;
    bool taken;
    std::size_t asked;
    std::size_t distinct;
};

void PrintTo(const NamesCase& c, std::ostream* out) { *out << c.label; }

class FieldNameArgument : public testing::TestWithParam<NamesCase> {};

TEST_P(FieldNameArgument, TakesPrintableNamesBetweenBlanks) {
    const NamesCase& c = GetParam();
    zu::FieldNames names;
    std::string why;
    ASSERT_EQ(names.take(c.argument, why), c.taken) << why;
    if (c.taken) {
        EXPECT_EQ(names.asked(), c.asked);
        EXPECT_EQ(names.distinct(), c.distinct);
        EXPECT_TRUE(why.empty());
    } else {
        EXPECT_NE(why.find("not a field name"), std::string::npos) << why;
    }
}

// Names are separated by blanks alone and consist of printable ASCII other than the colon. A tab
// is therefore refused, not treated as a separator, and so are a line end, the delete byte and
// bytes above 127. One bad name refuses the whole argument: "From Sub:ject" fails although From is
// fine. The labels become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Rule, FieldNameArgument,
    testing::Values(NamesCase{"empty", "", true, 0, 0},
                    NamesCase{"blanksOnly", "   ", true, 0, 0},
                    NamesCase{"one", "Subject", true, 1, 1},
                    NamesCase{"blanksAround", "  List-Id   Subject ", true, 2, 2},
                    NamesCase{"repeatInOtherCase", "subject SUBJECT Subject", true, 3, 1},
                    NamesCase{"everyPrintable", "!\"#$%&'()*+,-./0123456789;<=>?@[\\]^_`{|}~",
                              true, 1, 1},
                    NamesCase{"colonAtEnd", "Subject:", false, 0, 0},
                    NamesCase{"colonInside", "From Sub:ject", false, 0, 0},
                    NamesCase{"tab", "List-Id\tSubject", false, 0, 0},
                    NamesCase{"lineEnd", "Subject\n", false, 0, 0},
                    NamesCase{"delete", "Sub\x7fject", false, 0, 0},
                    NamesCase{"eightBit", "Betreff\xc3\xa4", false, 0, 0}),
    [](const testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.label); });

TEST(FieldNameArgument, RepeatsShareTheDistinctNameTheyMatch) {
    zu::FieldNames names;
    std::string why;
    ASSERT_TRUE(names.take("List-Id subject LIST-ID", why));
    EXPECT_EQ(names.distinctOf(0), names.distinctOf(2));
    EXPECT_NE(names.distinctOf(0), names.distinctOf(1));
    EXPECT_EQ(names.match("list-id"), names.distinctOf(0));
    // For a name that was not asked for, match() answers distinct(), one past the last valid
    // index. One letter less and one letter more than List-Id show that whole names are compared,
    // not prefixes.
    EXPECT_EQ(names.match("List-I"), names.distinct());
    EXPECT_EQ(names.match("List-Ids"), names.distinct());
}

// The values follow the order in which the names are asked, not the order of the fields in the
// file. A field the header lacks gives an empty string.
struct HeaderCase {
    const char* label;
    std::string names;
    std::string file;
    std::vector<std::string> values;  // one per asked name
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.label; }

// The values of the asked names, read by a reader with `capacity` bytes.
std::vector<std::string> readValues(const HeaderCase& c, std::size_t capacity, bool& read) {
    ScratchDir scratch;
    const std::string path = scratch.write("message", c.file);
    zu::FieldNames names;
    std::string why;
    // EXPECT and not ASSERT: the fatal macros return without a value, which does not compile in a
    // function that returns a vector.
    EXPECT_TRUE(names.take(c.names, why)) << why;
    zu::HeaderFields fields(names);
    zu::HeaderReader reader(capacity);
    const int fd = ::open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    read = reader.read(fd, c.file.size(), fields);
    ::close(fd);
    std::vector<std::string> values;
    for (std::size_t index = 0; index < names.asked(); ++index) {
        // The asked index goes through distinctOf(), which is how "Subject subject" gets {"x",
        // "x"} from a single field. Building a string here detaches the result from the fields and
        // the reader, which end with this function.
        values.emplace_back(fields.value(names.distinctOf(index)));
    }
    return values;
}

class HeaderFieldValues : public testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderFieldValues, AreTheFirstFieldsUnfoldedAndStripped) {
    const HeaderCase& c = GetParam();
    bool read = false;
    EXPECT_EQ(readValues(c, zu::HeaderReader::defaultCapacity, read), c.values);
    EXPECT_TRUE(read);
}

TEST_P(HeaderFieldValues, DoNotDependOnWhereReadsEnd) {
    const HeaderCase& c = GetParam();
    // Capacity 1 ends a read after each byte. "Subject: one" with its line end takes 13 bytes, so
    // capacities up to 12 also test a line that is longer than the buffer.
    for (std::size_t capacity = 1; capacity <= 17; ++capacity) {
        SCOPED_TRACE("buffer of " + std::to_string(capacity) + " bytes");
        bool read = false;
        EXPECT_EQ(readValues(c, capacity, read), c.values);
        EXPECT_TRUE(read);
    }
}

// Carriage returns go before lines are looked at: "Sub\rject: o\rne" is the field Subject with the
// value "one", and a line of nothing but a carriage return ends the header. A fold loses its line
// end and keeps its blanks, so "one\n two\n  three" gives "one two  three"; only the finished
// value is stripped at its ends. Byte 26 goes only as the file's very last byte, so before a final
// carriage return it stays. The row with a NUL needs the s suffix, since a plain literal would be
// cut there.
INSTANTIATE_TEST_SUITE_P(
    Rules, HeaderFieldValues,
    testing::Values(
        HeaderCase{"nameInAnyCase", "subject LIST-ID", "SUBJECT: Hi\nlist-id: <a.b>\n\nbody\n",
                   {"Hi", "<a.b>"}},
        HeaderCase{"foldWithBlankKeepsTheBlank", "Subject", "Subject: one\n two\n  three\n\n",
                   {"one two  three"}},
        HeaderCase{"foldWithTabKeepsTheTab", "Subject", "Subject: one\n\ttwo\n\n", {"one\ttwo"}},
        HeaderCase{"carriageReturnsGo", "Subject From",
                   "From: a\r\nSubject: one\r\n two\r\n\r\nbody\r\n", {"one two", "a"}},
        HeaderCase{"carriageReturnInsideALine", "Subject", "Sub\rject: o\rne\r\n\r\n", {"one"}},
        HeaderCase{"carriageReturnOnlyLineEndsTheHeader", "Subject",
                   "From: a\n\r\nSubject: body\n", {""}},
        HeaderCase{"firstOfRepeatedFields", "Subject", "Subject: one\nsubject: two\n\n", {"one"}},
        HeaderCase{"missingField", "Subject X-None", "From: a\n\nSubject: body\n", {"", ""}},
        HeaderCase{"lineWithoutColonIsNoField", "Subject",
                   "Subject\nNo colon here\n Subject: continued\nSubject: yes\n\n", {"yes"}},
        HeaderCase{"continuationOfAnotherFieldIsNotAField", "Subject",
                   "From: a\n Subject: no\nSubject: yes\n\n", {"yes"}},
        HeaderCase{"continuationAtTheTopBelongsToNothing", "Subject",
                   " stray\n\tSubject: no\nSubject: yes\n\n", {"yes"}},
        HeaderCase{"blankLineInsideIsAContinuation", "Subject",
                   "From: a\n \nSubject: yes\n\n", {"yes"}},
        HeaderCase{"headerWithoutEnd", "From Subject", "From: a\nSubject: b\n c", {"a", "b c"}},
        HeaderCase{"fileOfOneLineWithoutLineEnd", "Subject", "Subject: only", {"only"}},
        HeaderCase{"emptyFile", "Subject", "", {""}},
        HeaderCase{"emptyValue", "Subject From", "Subject:\nFrom:\n\n", {"", ""}},
        HeaderCase{"valueOfBlanksOnly", "Subject", "Subject: \t  \n \t\n\n", {""}},
        HeaderCase{"foldedValueStrippedAtBothEnds", "Subject", "Subject:  \n\t one \n  \n\n",
                   {"one"}},
        HeaderCase{"blankBeforeTheColon", "Subject", "Subject \t: spaced\n\n", {"spaced"}},
        HeaderCase{"nameWithABlankInsideIsAnother", "Subject", "Sub ject: no\n\n", {""}},
        HeaderCase{"noPrefixMatch", "X-A X-AB", "X-AB: long\nX-A: short\n\n", {"short", "long"}},
        HeaderCase{"valueHoldsColons", "Subject", "Subject: Re: Fwd: x\n\n", {"Re: Fwd: x"}},
        HeaderCase{"fieldInTheBodyIsNotTaken", "Subject List-Id",
                   "From: a\n\nSubject: in the body\nList-Id: <b>\n", {"", ""}},
        HeaderCase{"sameNameTwiceGetsOneValue", "Subject subject", "SUBJECT: x\n\n", {"x", "x"}},
        HeaderCase{"nulIsAnOrdinaryByte", "Subject", "Subject: a\0b\n\0X: y\n\n"s,
                   {"a\0b"s}},
        HeaderCase{"byte26AtTheFilesEndGoes", "Subject", "Subject: x\x1a", {"x"}},
        HeaderCase{"byte26AtTheEndOfAFoldGoes", "Subject", "Subject: a\n \x1a", {"a"}},
        HeaderCase{"byte26BeforeTheEndStays", "Subject", "Subject: x\x1ay\n\n", {"x\x1ay"}},
        HeaderCase{"byte26ThenCarriageReturnStays", "Subject", "Subject: x\x1a\r", {"x\x1a"}},
        HeaderCase{"longFoldedField", "References",
                   "References: " + std::string(300, 'r') + "\n\t" + std::string(300, 's') +
                       "\nSubject: x\n\n",
                   {std::string(300, 'r') + "\t" + std::string(300, 's')}},
        HeaderCase{"noNamesAsked", "", "Subject: x\n\n", {}}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.label); });

// Reads the header of `file` with a reader of `capacity` bytes; answers
// where the file's offset is afterwards, or -1 when the read failed.
off_t offsetAfterReading(const std::string& file, const std::string& askedNames,
                         std::size_t capacity, std::uint64_t size) {
    ScratchDir scratch;
    const std::string path = scratch.write("message", file);
    zu::FieldNames names;
    std::string why;
    EXPECT_TRUE(names.take(askedNames, why));
    zu::HeaderFields fields(names);
    zu::HeaderReader reader(capacity);
    const int fd = ::open(path.c_str(), O_RDONLY);
    const bool read = reader.read(fd, size, fields);
    // Moving by 0 from the current position changes nothing and answers how far the reader has
    // drawn on the descriptor. It has to be asked before the close.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    ::close(fd);
    return read ? offset : -1;
}

TEST(HeaderReader, ReadsNoFurtherThanTheReadThatEndsTheHeader) {
    // The header takes 20 bytes: 8 for From, 11 for Subject, 1 for the empty line. X-Missing never
    // turns up, so the reader cannot stop at Subject and must reach that empty line. The offset
    // may then lie from 20 to 36 with a buffer of 16, and from 20 to 84 with one of 64.
    const std::string header = "From: a\nSubject: b\n\n";
    const std::string file = header + std::string(100000, 'x') + "\n";
    // At most one buffer beyond it, once the buffer holds the longest line.
    for (const std::size_t capacity : {std::size_t{16}, std::size_t{64}}) {
        const off_t offset = offsetAfterReading(file, "Subject X-Missing", capacity, file.size());
        EXPECT_GE(offset, static_cast<off_t>(header.size()));
        EXPECT_LE(offset, static_cast<off_t>(header.size() + capacity));
    }
    // A smaller one grows to a line's length first.
    const off_t grown = offsetAfterReading(file, "Subject X-Missing", 1, file.size());
    EXPECT_LE(grown, static_cast<off_t>(header.size() + 16));
    const off_t whole = offsetAfterReading(file, "Subject", zu::HeaderReader::defaultCapacity,
                                           file.size());
    EXPECT_EQ(whole, static_cast<off_t>(zu::HeaderReader::defaultCapacity));
}

TEST(HeaderReader, StopsOnceEveryNameHasItsValue) {
    // Both wanted fields lie in the first 23 bytes, 15 for Subject and 8 for From, and the R of
    // Received after them shows that From is not folded. Two reads of 16 cover all this, hence the
    // limit of 32.
    std::string file = "Subject: early\nFrom: a\n";
    for (int line = 0; line < 1000; ++line) {
        file += "Received: from somewhere by elsewhere\n";
    }
    // The empty line ends the header 5 bytes before the file's end. The last check below takes off
    // those 5 and allows one buffer of 16 more.
    file += "\nbody\n";
    EXPECT_LE(offsetAfterReading(file, "From subject", 16, file.size()), 32);
    // A field asked for that the header lacks makes it read to the end.
    EXPECT_GE(offsetAfterReading(file, "From X-None", 16, file.size()),
              static_cast<off_t>(file.size() - 5 - 16));
}

TEST(HeaderReader, ReadsNothingWhenNoNameIsAsked) {
    // Offset 0 means that no byte was read, and getting 0 instead of -1 means that read() still
    // answered true.
    EXPECT_EQ(offsetAfterReading("Subject: x\n\n", "", 16, 12), 0);
}

TEST(HeaderReader, DataEndingBeforeTheSizeFailsUnlessTheFieldsAreComplete) {
    // These 18 bytes are announced as 28. Subject has no line end yet, and even after one a next
    // line could continue it, so its value cannot be taken as complete.
    const std::string cut = "From: a\nSubject: b";
    // The file is said to be longer than it is: its end is a failed read.
    EXPECT_EQ(offsetAfterReading(cut, "Subject", 16, cut.size() + 10), -1);
    // Fields complete before the early end were read whole.
    const std::string complete = "Subject: b\nFrom: a\n";
    // Here 19 bytes are announced as 29. The F of From starts a new field, which proves that
    // Subject has ended, so the absent bytes do not matter. One read with room for 64 takes all
    // 19.
    EXPECT_EQ(offsetAfterReading(complete, "Subject", 64, complete.size() + 10),
              static_cast<off_t>(complete.size()));
}

TEST(HeaderReader, AReadErrorFails) {
    ScratchDir scratch;
    const std::string directory = scratch.makeDirectory("not-a-file");
    zu::FieldNames names;
    std::string why;
    ASSERT_TRUE(names.take("Subject", why));
    zu::HeaderFields fields(names);
    zu::HeaderReader reader;
    // A directory can be opened for reading, but read() on it fails with EISDIR, which gives a
    // real read error without replacing any function.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(reader.read(fd, 4096, fields));
    ::close(fd);
}

// One reader and one set of fields serve message after message: nothing of
// one header shows in the next.
TEST(HeaderReader, ValuesOfOneHeaderDoNotShowInTheNext) {
    ScratchDir scratch;
    const std::string first = scratch.write("first", "Subject: one\nList-Id: <l>\n\n");
    const std::string second = scratch.write("second", "From: x\n\nSubject: body\n");
    zu::FieldNames names;
    std::string why;
    ASSERT_TRUE(names.take("Subject List-Id", why));
    zu::HeaderFields fields(names);
    zu::HeaderReader reader(8);
    // The order matters. The message in the middle has neither field in its header, so values left
    // over from the first would show there. The third pass makes sure that the empty result does
    // not stick either.
    for (const auto& [path, subject, list] :
         {std::tuple{first, "one", "<l>"}, std::tuple{second, "", ""},
          std::tuple{first, "one", "<l>"}}) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat status {};
        ASSERT_EQ(::fstat(fd, &status), 0);
        ASSERT_TRUE(reader.read(fd, static_cast<std::uint64_t>(status.st_size), fields));
        ::close(fd);
        EXPECT_EQ(fields.value(names.distinctOf(0)), subject);
        EXPECT_EQ(fields.value(names.distinctOf(1)), list);
    }
}

}  // namespace
