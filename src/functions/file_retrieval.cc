// ZuRetrMailFile and ZuUidlRetrMailFile: one message's file copied to a path,
// and the message deleted afterwards when asked and the copy is safe.
#include <cerrno>

#include "fileio/failure_text.h"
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

    [[nodiscard]] std::optional<Answer> write(fileio::UniqueFd message) {
        if (!copyFileReplacing(message.get(), target_.c_str())) {
            return Answer(Text::cannotCopyMail,
                          fileio::failureText("cannot copy the message to", target_.view(), errno));
        }
        return std::nullopt;
    }

private:
    PathString target_;
};

}  // namespace

Answer retrMailFile(const Arguments& arguments) {
    FileOutput output;
    return retrieveMessage(arguments, Addressing::byNumber, output);
}

Answer uidlRetrMailFile(const Arguments& arguments) {
    FileOutput output;
    return retrieveMessage(arguments, Addressing::byUidl, output);
}

}  // namespace zu
