// ZuDeleMail, ZuMoveMail, ZuFlagMail and their identifier forms: one
// message deleted, moved into another mailbox, or given new flags.
#include <optional>
#include <string>
#include <string_view>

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
//       std::optional<Answer> apply(Mailbox& mailbox, MessageRef message);
//       Text success;
//   };
template <typename Change>
Answer changeMessage(const Arguments& arguments, Addressing addressing, Change& change) {
    MailboxArguments box;
    MessageAddress address;
    if (!takeMailbox(arguments, box) ||
        !takeAddress(arguments.value(ChangeLayout::message), addressing, address)) {
        return Text::argumentTooLong;
    }
    if (std::optional<Answer> refused = change.take(arguments)) {
        return std::move(*refused);
    }
    Mailbox mailbox;
    if (!openMailbox(mailbox, box, addressing)) {
        return {Text::cannotOpenMailbox, mailbox.failure()};
    }
    const std::optional<MessageRef> message = findMessage(mailbox, address);
    if (!message) {
        return {Text::messageNotPresent, noSuchMessage(address, box)};
    }
    if (std::optional<Answer> failed = change.apply(mailbox, *message)) {
        return std::move(*failed);
    }
    if (!mailbox.close()) {
        return {Text::errorClosingMailbox, mailbox.failure()};
    }
    return change.success;
}

struct Deletion {
    static constexpr Text success = Text::mailDeleted;

    [[nodiscard]] std::optional<Answer> take(const Arguments&) { return std::nullopt; }

    [[nodiscard]] std::optional<Answer> apply(Mailbox& mailbox, MessageRef message) {
        if (!mailbox.remove(message)) {
            return Answer(Text::messageNotDeleted, mailbox.failure());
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

    [[nodiscard]] std::optional<Answer> apply(Mailbox& mailbox, MessageRef message) {
        if (!mailbox.move(message, target)) {
            return Answer(Text::cannotMoveMail, mailbox.failure());
        }
        return std::nullopt;
    }
};

// Built by appending: GCC 12 at -O3 warns (-Wrestrict, a false alarm) on
// a literal + std::string&& here, and the package build treats warnings as errors.
std::string whyFlagsAreInvalid(std::string_view flags) {
    std::string why = "'";
    why.append(flags);
    why.append("' holds a letter that is not a flag (D F P R S T, a to z)");
    return why;
}

struct Flagging {
    static constexpr Text success = Text::flagsSet;
    NameString flags;

    [[nodiscard]] std::optional<Answer> take(const Arguments& arguments) {
        if (!takeName(arguments.value(ChangeLayout::detail), flags)) {
            return Answer(Text::argumentTooLong);
        }
        if (!validFlags(flags.view())) {
            return Answer(Text::invalidFlags, whyFlagsAreInvalid(flags.view()));
        }
        return std::nullopt;
    }

    [[nodiscard]] std::optional<Answer> apply(Mailbox& mailbox, MessageRef message) {
        switch (mailbox.checkKeywords(flags.view())) {
        case Mailbox::KeywordCheck::named:
            break;
        case Mailbox::KeywordCheck::unnamed:
            return Answer(Text::invalidFlags, mailbox.failure());
        case Mailbox::KeywordCheck::unreadable:
            return Answer(Text::cannotMoveMail, mailbox.failure());
        }
        if (!mailbox.setFlags(message, flags.view())) {
            return Answer(Text::cannotMoveMail, mailbox.failure());
        }
        return std::nullopt;
    }
};

template <typename Change>
Answer change(const Arguments& arguments, Addressing addressing) {
    Change change;
    return changeMessage(arguments, addressing, change);
}

}  // namespace

Answer deleMail(const Arguments& arguments) {
    return change<Deletion>(arguments, Addressing::byNumber);
}

Answer uidlDeleMail(const Arguments& arguments) {
    return change<Deletion>(arguments, Addressing::byUidl);
}

Answer moveMail(const Arguments& arguments) { return change<Move>(arguments, Addressing::byNumber); }

Answer uidlMoveMail(const Arguments& arguments) {
    return change<Move>(arguments, Addressing::byUidl);
}

Answer flagMail(const Arguments& arguments) {
    return change<Flagging>(arguments, Addressing::byNumber);
}

Answer uidlFlagMail(const Arguments& arguments) {
    return change<Flagging>(arguments, Addressing::byUidl);
}

}  // namespace zu
