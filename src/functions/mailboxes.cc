// ZuListMailboxes and ZuCreateMailbox: the mailboxes of a Maildir, and
// making a mailbox.
#include <optional>

#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"
#include "rexx/stem.h"

namespace zu {

namespace {

// Takes tail 1 of the stem ahead of whatever listFolders returns, so a Maildir without further
// folders still gives a count of 1.
constexpr std::string_view inboxName = "INBOX";

}  // namespace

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
    const Result<std::vector<std::string>> folders = listFolders(access);
    if (!folders) {
        return {Text::cannotOpenMailbox, folders.failure()};
    }
    std::int32_t listed = 0;
    // The counter is raised before each store, so tails start at 1. With two folders that fit,
    // INBOX is tail 1, the folders are tails 2 and 3, and the count is 3.
    if (!stem.set(++listed, inboxName)) {
        return {Text::errorStoringStem, stemRefused};
    }
    for (const std::string& folder : folders.value()) {
        // Only what the other functions take as a mailbox argument.
        if (folder.size() > longestValue) {
            // Skipping before the counter is raised leaves no gap in the tails, and the count
            // covers only the names stored.
            continue;
        }
        if (!stem.set(++listed, folder)) {
            return {Text::errorStoringStem, stemRefused};
        }
    }
    // The count is written last, so a refused variable earlier returns with the tails so far
    // stored and no new count.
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
    const Result<Creation> made = createMailbox(box.name, box.access);
    if (!made) {
        return {Text::cannotCreateMailbox, made.failure()};
    }
    return made.value() == Creation::created ? Text::mailboxCreated : Text::mailboxExists;
}

}  // namespace zu
