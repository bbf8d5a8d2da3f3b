// ZuRetrMail and ZuUidlRetrMail: every line of one message into a stem, and
// the message deleted afterwards when asked.
#include "functions/families.h"
#include "functions/message_file.h"
#include "functions/message_retrieval.h"

namespace zu {

namespace {

// Every piece is stored, the one that arrives with the end of the data too;
// a file that ends with a line end therefore gives one more, empty, tail.
[[nodiscard]] Stored storeLines(MessageFile& file, StemName& stem) {
    MessageFile::LineBuffer line;
    std::int32_t stored = 0;
    do {
        const std::string_view piece = file.readLine(line);
        if (file.failed()) {
            return Stored::readFailed;
        }
        if (!stem.set(++stored, piece)) {
            return Stored::stemRefused;
        }
    } while (!file.atEnd());
    return stem.setCount(stored) ? Stored::all : Stored::stemRefused;
}

class LinesOutput : public StemOutput {
public:
    static constexpr Text success = Text::mailRetrieved;

    [[nodiscard]] std::optional<Answer> write(OpenedMessage message, MailboxAccess&) {
        MessageFile file;
        if (!file.open(std::move(message.file), static_cast<std::uint64_t>(message.size))) {
            return Answer(Text::errorStoringStem, "out of memory for reading the message");
        }
        return answerFor(storeLines(file, stem_));
    }
};

}  // namespace

Answer retrMail(const Arguments& arguments) {
    LinesOutput output;
    return retrieveMessage<ByNumber>(arguments, output);
}

Answer uidlRetrMail(const Arguments& arguments) {
    LinesOutput output;
    return retrieveMessage<ByIdentifier>(arguments, output);
}

}  // namespace zu
