// ZuRetrHead and ZuUidlRetrHead: the header lines of one message, up to the
// first empty line, into a stem.
#include "functions/families.h"
#include "functions/message_file.h"
#include "functions/message_retrieval.h"

namespace zu {

namespace {

// The header ends at the first empty piece. A piece that arrives with the
// end of the data is not stored: a header has to end with a line end.
[[nodiscard]] bool storeHeader(MessageFile& file, StemName& stem) {
    MessageFile::LineBuffer line;
    std::int32_t stored = 0;
    const char* piece = file.readLine(line).data();
    if (!file.atEnd()) {
        while (piece[0] != '\0') {
            if (!stem.set(++stored, piece)) {
                return false;
            }
            piece = file.readLine(line).data();
            if (file.atEnd()) {
                break;
            }
        }
    }
    return stem.setCount(stored);
}

class HeaderOutput : public StemOutput {
public:
    static constexpr Text success = Text::headersRetrieved;

    [[nodiscard]] std::optional<Answer> write(fileio::UniqueFd message) {
        MessageFile file;
        if (!file.open(std::move(message))) {
            return Answer(Text::errorStoringStem, "out of memory for reading the message");
        }
        if (!storeHeader(file, stem_)) {
            return Answer(Text::errorStoringStem, "the interpreter refused a stem variable");
        }
        return std::nullopt;
    }
};

}  // namespace

Answer retrHead(const Arguments& arguments) {
    HeaderOutput output;
    return retrieveMessage(arguments, Addressing::byNumber, output);
}

Answer uidlRetrHead(const Arguments& arguments) {
    HeaderOutput output;
    return retrieveMessage(arguments, Addressing::byUidl, output);
}

}  // namespace zu
