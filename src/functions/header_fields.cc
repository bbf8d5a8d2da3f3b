#include "functions/header_fields.h"

#include <algorithm>
#include <cstring>

#include "external/strings.h"
#include "fileio/unique_fd.h"
#include "functions/message_file.h"

namespace zu {

namespace {

}  // namespace

bool FieldNames::take(std::string_view argument, std::string& why) {
    distinct_.clear();
    askedAs_.clear();
    std::size_t at = 0;
    while (at < argument.size()) {
        if (argument[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(argument.find(' ', at), argument.size());
        const std::string_view name = argument.substr(at, end - at);
        at = end;
        for (const char c : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 33 || byte > 126 || c == ':') {
                why = "not a field name: '" + std::string(name) +
                      "' (a field name is printable ASCII without blanks or a colon)";
                return false;
            }
        }
        std::size_t index = match(name);
        if (index == distinct_.size()) {
            distinct_.emplace_back(name);
        }
        askedAs_.push_back(index);
    }
    return true;
}

std::size_t FieldNames::match(std::string_view fieldName) const noexcept {
    for (std::size_t index = 0; index < distinct_.size(); ++index) {
        if (equalsIgnoringCase(distinct_[index], fieldName)) {
            return index;
        }
    }
    return distinct_.size();
}

HeaderFields::HeaderFields(const FieldNames& names)
    : names_(&names), values_(names.distinct()) {}

void HeaderFields::clear() noexcept {
    for (Value& value : values_) {
        value.found = false;
        value.owned = false;
        value.inText = {};
        value.copy.clear();
    }
    found_ = 0;
}

void HeaderFields::finish(std::size_t distinct, std::string_view raw) {
    Value& value = values_[distinct];
    value.found = true;
    ++found_;
    if (raw.find('\n') == std::string_view::npos) {
        value.inText = stripBlanks(raw);
        return;
    }
    // A folded field: its line ends go, the blanks that start its
    // continuation lines stay.
    value.owned = true;
    value.copy.clear();
    value.copy.reserve(raw.size());
    for (std::size_t at = 0; at < raw.size();) {
        const std::size_t lineEnd = std::min(raw.find('\n', at), raw.size());
        value.copy.append(raw.substr(at, lineEnd - at));
        at = lineEnd + 1;
    }
    const std::string_view stripped = stripBlanks(value.copy);
    value.copy.assign(stripped.data(), stripped.size());
}

HeaderFields::Progress HeaderFields::scan(std::string_view text, bool endOfData) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    // The field being read, when it is one asked for and not found before:
    // it is finished once a line shows that it does not go on.
    std::size_t open = none;
    std::size_t openLine = 0;
    std::size_t valueStart = 0;
    std::size_t valueEnd = 0;
    const auto finishOpen = [&] {
        if (open != none) {
            finish(open, text.substr(valueStart, valueEnd - valueStart));
            open = none;
        }
    };
    // Where the line that starts at `from` ends: its line end, or the end of
    // the text when that is the end of the data; none when the rest of the
    // line is still to come.
    const auto lineEndFrom = [&](std::size_t from) {
        const void* lf = std::memchr(text.data() + from, '\n', text.size() - from);
        if (lf != nullptr) {
            return static_cast<std::size_t>(static_cast<const char*>(lf) - text.data());
        }
        return endOfData ? text.size() : none;
    };

    std::size_t at = 0;
    for (;;) {
        if (found_ == values_.size() && open == none) {
            return {true, 0};
        }
        if (at >= text.size()) {
            if (endOfData) {
                finishOpen();
                return {true, 0};
            }
            return {false, open != none ? openLine : at};
        }
        if (isBlank(text[at])) {
            const std::size_t end = lineEndFrom(at);
            if (end == none) {
                return {false, open != none ? openLine : at};
            }
            if (open != none) {
                valueEnd = end;
            }
            at = end + 1;
            continue;
        }
        // Any other line ends the field before it.
        finishOpen();
        if (found_ == values_.size() || text[at] == '\n') {
            return {true, 0};
        }
        const std::size_t end = lineEndFrom(at);
        if (end == none) {
            return {false, at};
        }
        const std::string_view line = text.substr(at, end - at);
        if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view name = line.substr(0, colon);
            while (!name.empty() && isBlank(name.back())) {
                name.remove_suffix(1);
            }
            const std::size_t distinct = names_->match(name);
            if (distinct < values_.size() && !values_[distinct].found) {
                open = distinct;
                openLine = at;
                valueStart = at + colon + 1;
                valueEnd = end;
            }
        }
        at = end + 1;
    }
}

void HeaderFields::keepValues() {
    for (Value& value : values_) {
        if (value.found && !value.owned) {
            value.copy.assign(value.inText.data(), value.inText.size());
            value.owned = true;
            value.inText = {};
        }
    }
}

std::string_view HeaderFields::value(std::size_t distinct) const noexcept {
    const Value& value = values_[distinct];
    return value.owned ? std::string_view(value.copy) : value.inText;
}

HeaderReader::HeaderReader(std::size_t capacity)
    : buffer_(new char[std::max<std::size_t>(capacity, 1)]),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

bool HeaderReader::read(int fd, std::uint64_t size, HeaderFields& fields) {
    fields.clear();
    // The buffer holds text from `start` to `end`: what the next scan reads.
    std::size_t start = 0;
    std::size_t end = 0;
    std::uint64_t readSoFar = 0;
    bool endOfData = size == 0;
    char lastByte = 0;
    for (;;) {
        const HeaderFields::Progress progress =
            fields.scan({buffer_.get() + start, end - start}, endOfData);
        if (progress.complete) {
            return true;
        }
        start += progress.resumeAt;
        if (start > 0 || end == capacity_) {
            // What is done with goes before the next read, and values lying
            // in it are copied first (this happens only for a header longer
            // than the buffer, or after a short read); a field or line
            // longer than the buffer makes it grow.
            fields.keepValues();
            std::memmove(buffer_.get(), buffer_.get() + start, end - start);
            end -= start;
            start = 0;
            if (end == capacity_) {
                const std::size_t larger = capacity_ * 2;
                std::unique_ptr<char[]> grown(new char[larger]);
                std::memcpy(grown.get(), buffer_.get(), end);
                buffer_ = std::move(grown);
                capacity_ = larger;
            }
        }
        const ssize_t got = fileio::readSome(fd, buffer_.get() + end, capacity_ - end);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            if (readSoFar < size) {
                return false;
            }
            endOfData = true;
        } else {
            readSoFar += static_cast<std::uint64_t>(got);
            char* const fresh = buffer_.get() + end;
            lastByte = fresh[got - 1];
            end = static_cast<std::size_t>(withoutCarriageReturns(fresh, fresh + got) - buffer_.get());
            // A message file does not grow: once its size is read, a read
            // that would only find its end is spared.
            endOfData = readSoFar >= size;
        }
        if (endOfData && lastByte == endOfTextMark && end > start) {
            --end;
        }
    }
}

}  // namespace zu
