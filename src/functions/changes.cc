// ZuDeleMail, ZuMoveMail, ZuFlagMail and their identifier forms: one
// message deleted, moved into another mailbox, or given new flags.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"

namespace zu {

namespace {

// Takes the mailbox, the message's address and what the change needs, in
// that order; opens the mailbox, finds the message, applies the change and
// closes the mailbox.
//
//   struct Change {
//       // Takes the arguments after the address; nothing when they are
//       // taken, else the answer that refuses them.
//       std::optional<Answer> take(const Arguments& arguments);
//       // Nothing when the change was made, else the answer.
//       std::optional<Answer> apply(MailboxAccess& mailbox, MessageRef message);
//       Text success;
//   };
template <typename Address, typename Change>
Answer changeMessage(const Arguments& arguments) {
    Change change;
    MailboxArguments box;
    Address address;
    if (!takeMailbox(arguments, box) || !address.take(arguments.value(ChangeLayout::message))) {
        return Text::argumentTooLong;
    }
    if (std::optional<Answer> refused = change.take(arguments)) {
        return std::move(*refused);
    }
    typename Address::Box mailbox;
    Addressed addressed = openAddressed(mailbox, box, address);
    if (addressed.refused) {
        return std::move(*addressed.refused);
    }
    const MessageRef message = *addressed.message;
    if (std::optional<Answer> failed = change.apply(mailbox, message)) {
        return std::move(*failed);
    }
    if (Done closed = mailbox.close(); !closed) {
        return {Text::errorClosingMailbox, closed.failure()};
    }
    return Change::success;
}

struct Deletion {
    static constexpr Text success = Text::mailDeleted;

    [[nodiscard]] std::optional<Answer> take(const Arguments&) { return std::nullopt; }

    [[nodiscard]] std::optional<Answer> apply(MailboxAccess& mailbox, MessageRef message) {
        if (Done removed = mailbox.remove(message); !removed) {
            return Answer(Text::messageNotDeleted, removed.failure());
        }
        return std::nullopt;
    }
};

struct Move {
    static constexpr Text success = Text::mailMoved;
    NameString target;

    [[nodiscard]] std::optional<Answer> take(const Arguments& arguments) {
        if (!takeName(arguments.value(ChangeLayout::detail), target)) {
            return Answer(Text::argumentTooLong);
        }
        return std::nullopt;
    }

    [[nodiscard]] std::optional<Answer> apply(MailboxAccess& mailbox, MessageRef message) {
        if (Done moved = mailbox.move(message, target); !moved) {
            return Answer(Text::cannotMoveMail, moved.failure());
        }
        return std::nullopt;
    }
};

// Plain letters set the flags exactly; + and - groups change them (see
// readFlagsArgument).
struct Flagging {
    static constexpr Text success = Text::flagsSet;
    FlagsArgument flags;

    [[nodiscard]] std::optional<Answer> take(const Arguments& arguments) {
        NameString given;
        if (!takeName(arguments.value(ChangeLayout::detail), given)) {
            return Answer(Text::argumentTooLong);
        }
        Result<FlagsArgument> read = readFlagsArgument(given.view());
        if (!read) {
            return Answer(Text::invalidFlags, read.failure());
        }
        flags = std::move(*read);
        return std::nullopt;
    }

    [[nodiscard]] std::optional<Answer> apply(MailboxAccess& mailbox, MessageRef message) {
        // Only a letter the message may get needs its name: removing one
        // gives it no meaning, and clears a letter that another program set
        // without a name.
        const std::string_view given = flags.change ? flags.change->added : flags.exact;
        Result<std::optional<char>> unnamed = mailbox.letterWithoutName(given);
        if (!unnamed) {
            return Answer(Text::cannotMoveMail, unnamed.failure());
        }
        if (*unnamed) {
            return Answer(Text::invalidFlags, std::string("the keyword letter '") + **unnamed +
                                                  "' has no name in the folder's dovecot-keywords");
        }
        Done set = flags.change ? mailbox.changeFlags(message, *flags.change)
                                : mailbox.setFlags(message, flags.exact);
        if (!set) {
            return Answer(Text::cannotMoveMail, set.failure());
        }
        return std::nullopt;
    }
};

}  // namespace

Answer deleMail(const Arguments& arguments) {
    return changeMessage<ByNumber, Deletion>(arguments);
}

Answer uidlDeleMail(const Arguments& arguments) {
    return changeMessage<ByIdentifier, Deletion>(arguments);
}

Answer moveMail(const Arguments& arguments) { return changeMessage<ByNumber, Move>(arguments); }

Answer uidlMoveMail(const Arguments& arguments) {
    return changeMessage<ByIdentifier, Move>(arguments);
}

Answer flagMail(const Arguments& arguments) {
    return changeMessage<ByNumber, Flagging>(arguments);
}

Answer uidlFlagMail(const Arguments& arguments) {
    return changeMessage<ByIdentifier, Flagging>(arguments);
}

}  // namespace zu
