// ZuRetrMail and ZuUidlRetrMail: every line of one message into a stem, and
// the message deleted afterwards when asked.
#include "functions/families.h"
#include "functions/stem_retrieval.h"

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

Answer retrieveMessage(const Arguments& arguments, Addressing addressing) {
    Mailbox mailbox;
    StemCall call;
    MessageFile file;
    if (const std::optional<Answer> refused = takeStemCall(arguments, addressing, call)) {
        return *refused;
    }
    const bool deleting = deletionRequested(arguments);
    if (!mailbox.open(call.name, call.access)) {
        return Text::cannotOpenMailbox;
    }
    MailboxCloser closer(mailbox);
    if (!openMessage(mailbox, addressing, call.address, file)) {
        return Text::messageNotPresent;
    }
    const Stored stored = storeLines(file, call.stem);
    file.close();
    if (stored != Stored::all) {
        return answerForFailed(stored);
    }
    if (deleting && !mailbox.remove(mailbox.current)) {
        return Text::messageNotDeleted;
    }
    if (!closer.close()) {
        return Text::errorClosingMailbox;
    }
    return Text::mailRetrieved;
}

}  // namespace

Answer retrMail(const Arguments& arguments) {
    return retrieveMessage(arguments, Addressing::byNumber);
}

Answer uidlRetrMail(const Arguments& arguments) {
    return retrieveMessage(arguments, Addressing::byUidl);
}

}  // namespace zu
