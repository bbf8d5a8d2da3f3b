// ZuRetrMailFile and ZuUidlRetrMailFile: one message's file copied to a path,
// and the message deleted afterwards when asked and the copy is safe.
#include <string>

#include "functions/families.h"
#include "functions/file_copy.h"
#include "functions/message_retrieval.h"

namespace zu {

namespace {

class FileOutput {
public:
    static constexpr Text success = Text::mailRetrieved;

    [[nodiscard]] std::optional<Answer> take(std::string_view value) {
        if (!takePath(value, target_)) {
            return Answer(Text::argumentTooLong);
        }
        return std::nullopt;
    }

    [[nodiscard]] std::optional<Answer> write(OpenedMessage message, MailboxAccess& mailbox) {
        // The target is the caller's to name: a root procedure may copy a
        // user's message into a directory only root can write.
        const auto asCaller = mailbox.callerRights();
        if (Done copied = copyFileReplacing(message.file.get(), message.size, target_.view());
            !copied) {
            return Answer(Text::cannotCopyMail, copied.failure());
        }
        return std::nullopt;
    }

private:
    PathString target_;
};

}  // namespace

Answer retrMailFile(const Arguments& arguments) {
    FileOutput output;
    return retrieveMessage<ByNumber>(arguments, output);
}

Answer uidlRetrMailFile(const Arguments& arguments) {
    FileOutput output;
    return retrieveMessage<ByIdentifier>(arguments, output);
}

}  // namespace zu
