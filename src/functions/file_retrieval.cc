// ZuRetrMailFile and ZuUidlRetrMailFile: one message's file copied to a path,
// and the message deleted afterwards when asked and the copy is safe.
#include "external/mailbox.h"
#include "fileio/regular_file.h"
#include "functions/families.h"
#include "functions/file_copy.h"
#include "functions/mailbox_call.h"

namespace zu {

namespace {

constexpr std::size_t targetArgument = 2;
constexpr std::size_t messageArgument = 3;

Answer retrieveToFile(const Arguments& arguments, Addressing addressing) {
    Mailbox mailbox;
    PathString access;
    NameString name;
    PathString target;
    MessageAddress address;
    WorkingBuffer buffer;
    if (!takeMailbox(buffer, arguments, name, access) ||
        !takePath(buffer, arguments.value(targetArgument), target) ||
        !takeAddress(buffer, arguments.value(messageArgument), addressing, address)) {
        return Text::argumentTooLong;
    }
    const bool deleting = deletionRequested(arguments);
    if (!mailbox.open(name, access)) {
        return Text::cannotOpenMailbox;
    }
    MailboxCloser closer(mailbox);
    if (!findPresentMessage(mailbox, addressing, address)) {
        return Text::messageNotPresent;
    }
    fileio::UniqueFd source;
    const bool opened = openMessageAtCursor(mailbox, [&source](const char* path) {
        source = fileio::openRegularFile(path, fileio::Links::refuse);
        return source.valid();
    });
    if (!opened) {
        return Text::messageNotPresent;
    }
    if (!copyFileReplacing(source.get(), target.c_str())) {
        return Text::cannotCopyMail;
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

Answer retrMailFile(const Arguments& arguments) {
    return retrieveToFile(arguments, Addressing::byNumber);
}

Answer uidlRetrMailFile(const Arguments& arguments) {
    return retrieveToFile(arguments, Addressing::byUidl);
}

}  // namespace zu
