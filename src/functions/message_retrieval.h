// The one routine behind ZuRetrHead, ZuRetrMail, ZuRetrMailFile and their
// identifier forms. They differ only in where the message goes: the header
// lines or all lines into a stem, or the file to a path. That is an Output:
//
//   struct Output {
//       // Takes the argument naming where the message goes; nothing when
//       // it is taken, else the answer that refuses it.
//       std::optional<Answer> take(std::string_view value);
//       // Hands the message's open file over; nothing when it went well,
//       // else the answer that reports the failure. The mailbox is open.
//       std::optional<Answer> write(OpenedMessage message, MailboxAccess& mailbox);
//       Text success;
//   };
#pragma once

#include <optional>
#include <utility>

#include "external/mailbox.h"
#include "functions/mailbox_call.h"
#include "rexx/answers.h"
#include "rexx/arguments.h"

namespace zu {

// Takes the mailbox, the output argument and the message's address, in that
// order, and decides on deletion; opens the mailbox, finds the message and
// opens its file; writes it out; deletes the message when asked and all went
// well; and closes the mailbox.
template <typename Address, typename Output>
[[nodiscard]] Answer retrieveMessage(const Arguments& arguments, Output& output) {
    MailboxArguments box;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    if (std::optional<Answer> refused = output.take(arguments.value(RetrievalLayout::output))) {
        return std::move(*refused);
    }
    Address address;
    if (!address.take(arguments.value(RetrievalLayout::message))) {
        return Text::argumentTooLong;
    }
    const bool deleting = deletionRequested(arguments);

    typename Address::Box mailbox;
    AddressedFile addressed = openAddressedFile(mailbox, box, address);
    if (addressed.refused) {
        return std::move(*addressed.refused);
    }
    if (std::optional<Answer> failed = output.write(std::move(*addressed.file), mailbox)) {
        return std::move(*failed);
    }
    if (deleting) {
        if (Done removed = mailbox.remove(*addressed.message); !removed) {
            return {Text::messageNotDeleted, removed.failure()};
        }
    }
    if (Done closed = mailbox.close(); !closed) {
        return {Text::errorClosingMailbox, closed.failure()};
    }
    return output.success;
}

// How storing a message's pieces into a stem ended. After a refused
// variable or a read error the tails written so far stay, tail 0 is not
// written and the message is not deleted.
enum class Stored { all, stemRefused, readFailed };

// The output of the two stem families: the stem argument is examined
// before the message's address is taken.
class StemOutput {
public:
    [[nodiscard]] std::optional<Answer> take(std::string_view value) noexcept {
        if (const std::optional<Text> refused = takeStem(stem_, value)) {
            return Answer(*refused);
        }
        return std::nullopt;
    }

protected:
    // Nothing when all was stored, else the answer for what went wrong.
    [[nodiscard]] static std::optional<Answer> answerFor(Stored stored) {
        switch (stored) {
        case Stored::all:
            return std::nullopt;
        case Stored::stemRefused:
            return Answer(Text::errorStoringStem, stemRefused);
        case Stored::readFailed:
            // A message that cannot be read whole is as good as not there.
            return Answer(Text::messageNotPresent, "cannot read the message's file");
        }
        return Answer(Text::errorStoringStem);
    }

    StemName stem_;
};

}  // namespace zu
