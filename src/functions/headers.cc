// ZuRetrHead and ZuUidlRetrHead: the header lines of one message, up to the
// first empty line, into a stem.
#include "functions/families.h"
#include "functions/message_file.h"
#include "functions/message_retrieval.h"

namespace zu {

namespace {

// The header ends at the first empty piece; a piece that starts with a NUL
// byte is not empty. A piece that arrives with the end of the data is not
// stored: a header has to end with a line end.
[[nodiscard]] Stored storeHeader(MessageFile& file, StemName& stem) {
    MessageFile::LineBuffer line;
    std::int32_t stored = 0;
    for (std::string_view piece = file.readLine(line);
         !file.failed() && !file.atEnd() && !piece.empty(); piece = file.readLine(line)) {
        if (!stem.set(++stored, piece)) {
            return Stored::stemRefused;
        }
    }
    if (file.failed()) {
        return Stored::readFailed;
    }
    return stem.setCount(stored) ? Stored::all : Stored::stemRefused;
}

class HeaderOutput : public StemOutput {
public:
    static constexpr Text success = Text::headersRetrieved;

    [[nodiscard]] std::optional<Answer> write(OpenedMessage message, MailboxAccess&) {
        MessageFile file;
        if (!file.open(std::move(message.file), static_cast<std::uint64_t>(message.size))) {
            return Answer(Text::errorStoringStem, "out of memory for reading the message");
        }
        return answerFor(storeHeader(file, stem_));
    }
};

}  // namespace

Answer retrHead(const Arguments& arguments) {
    HeaderOutput output;
    return retrieveMessage<ByNumber>(arguments, output);
}

Answer uidlRetrHead(const Arguments& arguments) {
    HeaderOutput output;
    return retrieveMessage<ByIdentifier>(arguments, output);
}

}  // namespace zu
