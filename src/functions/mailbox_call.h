// Pieces every mailbox function shares: where it finds its arguments, how
// it takes them, and how it finds the addressed message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "external/mailbox.h"
#include "external/strings.h"
#include "fileio/regular_file.h"
#include "functions/work_ahead.h"
#include "rexx/answers.h"
#include "rexx/arguments.h"
#include "rexx/stem.h"

namespace zu {

// The argument layouts. Every mailbox function takes the mailbox name and
// the access value first; what follows depends on the family.
struct MailboxLayout {
    static constexpr std::size_t mailbox = 0;
    static constexpr std::size_t access = 1;
};
// ZuRetrHead, ZuRetrMail, ZuRetrMailFile and their identifier forms: where
// the message goes (a stem or a target path), then the message. The delete
// option follows (see deletionRequested).
struct RetrievalLayout : MailboxLayout {
    static constexpr std::size_t output = 2;
    static constexpr std::size_t message = 3;
};
// ZuRetrSize and ZuUidlRetrSize.
struct SizeLayout : MailboxLayout {
    static constexpr std::size_t message = 2;
};
// ZuUidlMail and ZuListMail.
struct ListLayout : MailboxLayout {
    static constexpr std::size_t stem = 2;
};
// ZuDeleMail, ZuMoveMail, ZuFlagMail and their identifier forms: the
// message, then what the change needs (the target mailbox or the flags).
struct ChangeLayout : MailboxLayout {
    static constexpr std::size_t message = 2;
    static constexpr std::size_t detail = 3;
};
// ZuExpungeMail: the stem that lists the identifiers.
struct ExpungeLayout : MailboxLayout {
    static constexpr std::size_t stem = 2;
};
// ZuListMailboxes: no mailbox name.
struct FolderListLayout {
    static constexpr std::size_t access = 0;
    static constexpr std::size_t stem = 1;
};
// ZuStoreMail.
struct StoreLayout : MailboxLayout {
    static constexpr std::size_t mailFile = 2;
};
// ZuRetrFields and ZuUidlRetrFields: the stem, the message, the field
// names. No delete option: the fifth argument is the names.
struct FieldsLayout : MailboxLayout {
    static constexpr std::size_t stem = 2;
    static constexpr std::size_t message = 3;
    static constexpr std::size_t names = 4;
};
// ZuListFields.
struct FieldListLayout : MailboxLayout {
    static constexpr std::size_t stem = 2;
    static constexpr std::size_t names = 3;
};

// Why a stem function failed when the interpreter did not store a variable.
inline constexpr std::string_view stemRefused = "the interpreter refused a stem variable";

struct MailboxArguments {
    NameString name;
    PathString access;
};

// Takes the mailbox name and the access value; false when one is too long.
[[nodiscard]] bool takeMailbox(const Arguments& arguments, MailboxArguments& into);

// Takes the stem argument; nothing when it names a stem, otherwise the
// answer that refuses it.
[[nodiscard]] std::optional<Text> takeStem(StemName& stem, std::string_view value) noexcept;

// A message named by its number: opened, and found, as a call by number
// needs it.
struct ByNumber {
    using Box = MailboxByNumber;
    std::int32_t number = 0;

    // Takes the number argument; false when it is too long.
    [[nodiscard]] bool take(std::string_view value);
    [[nodiscard]] std::optional<MessageRef> findIn(Box& mailbox) const {
        return mailbox.find(number);
    }
    // Why it was not found, in words.
    [[nodiscard]] std::string missing(const MailboxArguments& box) const;
};

// A message named by its identifier: a call by identifier need not list the
// Maildir anew after every change.
struct ByIdentifier {
    using Box = MailboxByIdentifier;
    NameString uidl;

    [[nodiscard]] bool take(std::string_view value) { return takeName(value, uidl); }
    [[nodiscard]] std::optional<MessageRef> findIn(Box& mailbox) const {
        return mailbox.find(uidl);
    }
    [[nodiscard]] std::string missing(const MailboxArguments& box) const;
};

// The message an address names, in the mailbox the arguments name, which is
// opened into `mailbox`; or the answer that says why there is none: 2 when
// the mailbox does not open, 5 when the message is not there.
struct Addressed {
    std::optional<MessageRef> message;
    std::optional<Answer> refused;
};

template <typename Address>
[[nodiscard]] Addressed openAddressed(typename Address::Box& mailbox,
                                      const MailboxArguments& box, const Address& address) {
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return {std::nullopt, Answer(Text::cannotOpenMailbox, opened.failure())};
    }
    std::optional<MessageRef> message = address.findIn(mailbox);
    if (!message) {
        return {std::nullopt, Answer(Text::messageNotPresent, address.missing(box))};
    }
    return {message, std::nullopt};
}

// The same, and the message's file opened; 5 also when the file cannot be
// opened.
struct AddressedFile {
    std::optional<MessageRef> message;
    std::optional<OpenedMessage> file;
    std::optional<Answer> refused;
};

template <typename Address>
[[nodiscard]] AddressedFile openAddressedFile(typename Address::Box& mailbox,
                                              const MailboxArguments& box, const Address& address) {
    Addressed addressed = openAddressed(mailbox, box, address);
    if (addressed.refused) {
        return {std::nullopt, std::nullopt, std::move(addressed.refused)};
    }
    Result<OpenedMessage> file = mailbox.openFile(*addressed.message);
    if (!file) {
        return {std::nullopt, std::nullopt, Answer(Text::messageNotPresent, file.failure())};
    }
    return {addressed.message, std::move(*file), std::nullopt};
}

// What a listing did with one message: gave it the next row, left it out,
// or found the stem refused.
enum class Row { listed, leftOut, stemRefused };

// The messages a one-call listing lists, in numbering order, each handed to
// `visit` until it answers false. An identifier that twins could not be
// given names of their own share is listed once, since a list with a
// repeated identifier (a POP3 UIDL list, say) breaks the programs that read
// it.
template <typename Visit>
void forEachListed(Mailbox& mailbox, Visit&& visit) {
    std::unordered_set<std::string_view> sharedListed;
    for (std::int32_t n = 1; n <= mailbox.count(); ++n) {
        const MessageRef message = *mailbox.find(n);
        if (mailbox.uidlShared(message) && !sharedListed.insert(mailbox.uidl(message)).second) {
            continue;
        }
        if (!visit(message)) {
            return;
        }
    }
}

// The end of a one-call listing of `listed` rows: tail 0, the close and the
// answer "OK. N messages.".
[[nodiscard]] inline Answer finishListing(Mailbox& mailbox, StemName& stem, std::int32_t listed) {
    if (!stem.setCount(listed)) {
        return {Text::errorStoringStem, stemRefused};
    }
    if (Done closed = mailbox.close(); !closed) {
        return {Text::errorClosingMailbox, closed.failure()};
    }
    return Answer::formatted(Text::messageCount, listed);
}

// Counts a row a listing's callback gave; false when the stem was refused.
[[nodiscard]] inline bool countRow(Row row, std::int32_t& listed) noexcept {
    if (row == Row::listed) {
        ++listed;
    }
    return row != Row::stemRefused;
}

// The one-call listings: hands each message forEachListed gives and the row
// it would take to `list`, then finishes the listing.
template <typename List>
[[nodiscard]] Answer listRows(Mailbox& mailbox, StemName& stem, List&& list) {
    std::int32_t listed = 0;
    bool refused = false;
    forEachListed(mailbox, [&](MessageRef message) {
        refused = !countRow(list(message, listed + 1), listed);
        return !refused;
    });
    if (refused) {
        return {Text::errorStoringStem, stemRefused};
    }
    return finishListing(mailbox, stem, listed);
}

// Below this many messages a listing does every message on the calling
// thread: starting a helper would cost more than it saves.
inline constexpr std::size_t helpedFrom = 32;

// A one-call listing whose work on each message's file may run ahead on a
// helper thread (see work_ahead.h). `list(message, row, result, file)` gets
// the Job's result for the file where the listing last found the message,
// or nullptr when it must do the message itself (the usual way, which also
// finds a file renamed meanwhile), and answers as listRows' callbacks do.
template <typename Job, typename List>
[[nodiscard]] Answer listRowsAhead(Mailbox& mailbox, StemName& stem, Job helperJob, Job ownJob,
                                   List&& list) {
    std::vector<MessageRef> messages;
    std::vector<fileio::FileAt> files;
    forEachListed(mailbox, [&](MessageRef message) {
        messages.push_back(message);
        files.push_back(mailbox.lastFoundAt(message).value_or(fileio::FileAt{}));
        return true;
    });
    std::int32_t listed = 0;
    {
        WorkAhead<Job> ahead(files, std::move(helperJob), std::move(ownJob));
        if (messages.size() >= helpedFrom) {
            static_cast<void>(ahead.start());
        }
        for (std::size_t index = 0; index < messages.size(); ++index) {
            const typename Job::Value* result = ahead.take(index);
            if (!countRow(list(messages[index], listed + 1, result, files[index]), listed)) {
                return {Text::errorStoringStem, stemRefused};
            }
        }
    }  // the helper has stopped before the mailbox closes
    return finishListing(mailbox, stem, listed);
}

}  // namespace zu
