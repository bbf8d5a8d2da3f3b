// ZuListMail, ZuListMailboxes and ZuCreateMailbox: a mailbox's messages in
// one call, the mailboxes of a Maildir, and making a mailbox.
#include <array>
#include <charconv>
#include <optional>

#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"
#include "package/stem.h"

namespace zu {

namespace {

constexpr std::string_view inboxName = "INBOX";
const char* const stemRefused = "the interpreter refused a stem variable";

// "size flags modified identifier", flags "-" when there are none, so that
// `parse var line size flags time uid` reads every identifier whole.
void describe(const MessageFacts& facts, std::string_view uidl, std::string& line) {
    // A 64-bit integer needs at most 20 characters including its sign, so 24 leave room and the
    // result of to_chars is used without an error check.
    std::array<char, 24> number{};
    // The caller passes the same string for every message, so the previous line has to go first.
    line.clear();
    // to_chars writes no NUL; its returned pointer marks the end of the digits, and only that
    // range is appended. The array can therefore be reused for the second number without clearing
    // it.
    line.append(number.data(), std::to_chars(number.begin(), number.end(), facts.size).ptr);
    line += ' ';
    // The placeholder keeps the field positions fixed: size 1200, no flags, modified 1700000000
    // and identifier "a b" give "1200 - 1700000000 a b". The identifier must stay last because it
    // may hold blanks that would otherwise shift later fields.
    line += facts.flags.empty() ? std::string_view("-") : std::string_view(facts.flags);
    line += ' ';
    line.append(number.data(), std::to_chars(number.begin(), number.end(), facts.modified).ptr);
    line += ' ';
    line += uidl;
}

}  // namespace

// Both arguments are checked before the mailbox is opened, so a refused one costs no mailbox
// access. The stem is then filled message by message, its count is written after the last line,
// and the mailbox is closed before success is answered.
Answer listMail(const Arguments& arguments) {
    MailboxArguments box;
    StemName stem;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused = takeStem(stem, arguments.value(ListLayout::stem))) {
        return *refused;
    }
    Mailbox mailbox;
    if (!mailbox.open(box.name, box.access)) {
        return {Text::cannotOpenMailbox, mailbox.failure()};
    }
    const std::int32_t count = mailbox.count();
    std::int32_t listed = 0;
    std::string line;
    for (std::int32_t n = 1; n <= count; ++n) {
        // The result is dereferenced unchecked, which relies on find giving a message for each
        // number from 1 to count; keep the loop within those bounds.
        const MessageRef message = *mailbox.find(n);
        // A message deleted by another program since the open is left out.
        const std::optional<MessageFacts> facts = mailbox.facts(message);
        if (!facts) {
            continue;
        }
        describe(*facts, mailbox.uidl(message), line);
        // The tail number runs apart from the message number. If message 2 of 3 has gone, tails 1
        // and 2 hold messages 1 and 3 and the count is 2, so a tail's index need not be the
        // message's number.
        if (!stem.set(++listed, line)) {
            return {Text::errorStoringStem, stemRefused};
        }
    }
    if (!stem.setCount(listed)) {
        return {Text::errorStoringStem, stemRefused};
    }
    // A failed close replaces the success answer even though the stem and its count are already
    // complete.
    if (!mailbox.close()) {
        return {Text::errorClosingMailbox, mailbox.failure()};
    }
    return Answer::formatted(Text::messageCount, listed);
}

Answer listMailboxes(const Arguments& arguments) {
    PathString access;
    StemName stem;
    if (!takePath(arguments.value(FolderListLayout::access), access)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused =
            takeStem(stem, arguments.value(FolderListLayout::stem))) {
        return *refused;
    }
    std::string why;
    // An empty optional means failure, with the reason taken from the string passed in; an empty
    // vector is a success and leaves INBOX as the sole entry.
    const std::optional<std::vector<std::string>> folders = listFolders(access, why);
    if (!folders) {
        return {Text::cannotOpenMailbox, why};
    }
    std::int32_t listed = 0;
    if (!stem.set(++listed, inboxName)) {
        return {Text::errorStoringStem, stemRefused};
    }
    for (const std::string& folder : *folders) {
        if (!stem.set(++listed, folder)) {
            return {Text::errorStoringStem, stemRefused};
        }
    }
    if (!stem.setCount(listed)) {
        return {Text::errorStoringStem, stemRefused};
    }
    return Answer::formatted(Text::mailboxCount, listed);
}

Answer createMailbox(const Arguments& arguments) {
    MailboxArguments box;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    std::string why;
    // Both successful outcomes return from inside the switch, each with its own answer. Only a
    // failure breaks out to the return below, which adds the reason.
    switch (createMailbox(box.name, box.access, why)) {
    case Creation::created:
        return Text::mailboxCreated;
    case Creation::existed:
        return Text::mailboxExists;
    case Creation::failed:
        break;
    }
    return {Text::cannotCreateMailbox, why};
}

}  // namespace zu
