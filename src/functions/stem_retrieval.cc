/*
 * Takes a call's arguments, opens the addressed message's file and turns a failed store into an
 * answer. Arguments are taken in the order mailbox, stem, address, and the first refusal is the
 * one reported.
 */
#include "functions/stem_retrieval.h"

namespace zu {

std::optional<Answer> takeStemCall(const Arguments& arguments, Addressing addressing,
                                   StemCall& call) {
    if (!takeMailbox(call.buffer, arguments, call.name, call.access)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused = takeStem(call.stem, arguments.value(stemArgument))) {
        return *refused;
    }
    if (!takeAddress(call.buffer, arguments.value(messageArgument), addressing, call.address)) {
        return Text::argumentTooLong;
    }
    return std::nullopt;
}

// Meant for failures only: any value other than readFailed, Stored::all included, becomes the stem
// error.
Answer answerForFailed(Stored stored) noexcept {
    // A message that cannot be read whole is as good as not there.
    return stored == Stored::readFailed ? Text::messageNotPresent : Text::errorStoringStem;
}

bool openMessage(Mailbox& mailbox, Addressing addressing, const MessageAddress& address,
                 MessageFile& file) {
    if (!findPresentMessage(mailbox, addressing, address)) {
        return false;
    }
    // Relies on the lookup above having succeeded first; the callback opens the caller's file
    // object from the path it is given.
    return openMessageAtCursor(mailbox, [&file](const char* path) { return file.open(path); });
}

}  // namespace zu
