// ZuRetrMail and ZuUidlRetrMail: every line of one message into a stem, and
// the message deleted afterwards when asked.
#include "functions/families.h"
#include "functions/stem_retrieval.h"

namespace zu {

namespace {

// Every piece is stored, the one that arrives with the end of the data too;
// a file that ends with a line end therefore gives one more, empty, tail.
[[nodiscard]] bool storeLines(MessageFile& file, StemName& stem) {
    MessageFile::LineBuffer line;
    std::int32_t stored = 0;
    do {
        if (!stem.set(++stored, file.readLine(line))) {
            return false;
        }
    } while (!file.atEnd());
    return stem.setCount(stored);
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
    const bool stored = storeLines(file, call.stem);
    file.close();
    if (!stored) {
        return Text::errorStoringStem;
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
