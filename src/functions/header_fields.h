// Header fields by name, for ZuRetrFields, ZuUidlRetrFields and
// ZuListFields: the names a call asks for, the first field of each name in
// a message's header, and the reading of just that header from the file.
//
// The header is read as text as the line functions read it (see
// message_file.h): every carriage return removed, a byte 26 removed when it
// is the file's very last byte, LF the line end, NUL an ordinary byte. It
// ends at the first empty line, or with the file when there is none.
//
// A header line holds a field when it does not start with a blank or a tab
// and has a colon: the field's name is what comes before the first colon
// (blanks and tabs right before the colon left out), compared with the asked
// names in any letter case (ASCII). A line without a colon is no field. The
// lines that follow a line and start with a blank or a tab continue it. A
// field's value is the text after the colon and on its continuation lines,
// the line ends between them removed (the blank or tab that starts each
// continuation line stays), then blanks and tabs stripped from both ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zu {

// The names argument: field names separated by blanks. A name may be asked
// for more than once; each asking gets the same value.
class FieldNames {
public:
    // Takes the names; false, with why in `why`, when one is not a field
    // name: a field name is printable ASCII (33 to 126) without a colon.
    [[nodiscard]] bool take(std::string_view argument, std::string& why);

    // How many names were asked for, repeats counted.
    [[nodiscard]] std::size_t asked() const noexcept { return askedAs_.size(); }
    // Which of the distinct names the `index`-th asked name is.
    [[nodiscard]] std::size_t distinctOf(std::size_t index) const noexcept {
        return askedAs_[index];
    }
    [[nodiscard]] std::size_t distinct() const noexcept { return distinct_.size(); }
    // The distinct name that `fieldName` is in any letter case; distinct()
    // when none.
    [[nodiscard]] std::size_t match(std::string_view fieldName) const noexcept;

private:
    std::vector<std::string> distinct_;
    std::vector<std::size_t> askedAs_;
};

// The first field of each distinct name in one header. The header's text is
// scanned as it arrives, in pieces that each start at a line start; values
// are held where they lie in the text when they can be (no copy), and
// copied only for folded fields or before the text they lie in is reused.
class HeaderFields {
public:
    explicit HeaderFields(const FieldNames& names);

    // Forgets every value, for the next header.
    void clear() noexcept;

    struct Progress {
        bool complete;
        // When not complete: where the next scan must start, relative to the
        // text scanned. What lies before it is done with.
        std::size_t resumeAt;
    };
    // Scans `text`, which starts at a line start of the header and has every
    // carriage return removed. `endOfData` says that the header's text ends
    // with it. Complete when the header's empty line or its end was met, or
    // every name has its value; otherwise the text from resumeAt on, with
    // whatever follows it, is to be scanned again.
    [[nodiscard]] Progress scan(std::string_view text, bool endOfData);

    // Copies every value that lies in the scanned text, which is about to
    // be overwritten.
    void keepValues();

    // The value of a distinct name; empty when the header has no such field.
    [[nodiscard]] std::string_view value(std::size_t distinct) const noexcept;

private:
    struct Value {
        bool found = false;
        bool owned = false;
        std::string_view inText;
        std::string copy;
    };

    void finish(std::size_t distinct, std::string_view raw);

    const FieldNames* names_;
    std::vector<Value> values_;
    std::size_t found_ = 0;
};

// Reads headers from open message files into HeaderFields, in a buffer kept
// from one message to the next: one read for most headers, more only when
// the header is longer than the buffer. It stops as soon as the fields are
// complete, so the body of a message is never read past the buffer's first
// fill, and a header whose fields are all found early is not read to its end.
class HeaderReader {
public:
    static constexpr std::size_t defaultCapacity = 16 * 1024;

    explicit HeaderReader(std::size_t capacity = defaultCapacity);

    // Reads the header of the regular file `fd`, which was `size` bytes long
    // when it was opened, from its current offset on (its start). False when
    // a read fails, or the data ends before `size` bytes (some file systems
    // answer a failed read so) before the fields are complete.
    [[nodiscard]] bool read(int fd, std::uint64_t size, HeaderFields& fields);

private:
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_;
};

}  // namespace zu
