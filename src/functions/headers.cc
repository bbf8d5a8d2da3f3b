// ZuRetrHead and ZuUidlRetrHead: the header lines of one message, up to the
// first empty line, into a stem.
#include "functions/families.h"
#include "functions/stem_retrieval.h"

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

Answer retrieveHeader(const Arguments& arguments, Addressing addressing) {
    Mailbox mailbox;
    StemCall call;
    MessageFile file;
    if (const std::optional<Answer> refused = takeStemCall(arguments, addressing, call)) {
        return *refused;
    }
    if (!mailbox.open(call.name, call.access)) {
        return Text::cannotOpenMailbox;
    }
    MailboxCloser closer(mailbox);
    if (!openMessage(mailbox, addressing, call.address, file)) {
        return Text::messageNotPresent;
    }
    const Stored stored = storeHeader(file, call.stem);
    file.close();
    if (stored != Stored::all) {
        return answerForFailed(stored);
    }
    if (!closer.close()) {
        return Text::errorClosingMailbox;
    }
    return Text::headersRetrieved;
}

}  // namespace

Answer retrHead(const Arguments& arguments) {
    return retrieveHeader(arguments, Addressing::byNumber);
}

Answer uidlRetrHead(const Arguments& arguments) {
    return retrieveHeader(arguments, Addressing::byUidl);
}

}  // namespace zu
