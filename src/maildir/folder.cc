/*
 * Turns mailbox names into Maildir++ directories and back, and words the reasons for refusing a
 * name. The rules for an acceptable name are in nameFault alone, which the other functions reach
 * directly or through isAcceptableMailboxName; folderCreationRefusal adds stricter ones for new
 * folders and expects a name that has passed the first. mailboxDirectory drops one "INBOX." prefix
 * and folderMailboxName puts it back where needed, so a name made from an entry leads back to that
 * entry.
 */
#include "maildir/folder.h"

#include "external/strings.h"
#include "maildir/imap_names.h"

namespace zu::maildir {

namespace {

constexpr std::string_view inbox = "INBOX";
constexpr std::string_view inboxPrefix = "INBOX.";

bool isControl(char c) noexcept {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 32 || byte == 127;
}


// What is wrong with a name, or nothing.
const char* nameFault(std::string_view name) noexcept {
    // Empty stands for INBOX, and front() and back() below need at least one character.
    if (name.empty()) {
        return nullptr;
    }
    if (name.front() == '.') {
        return "starts with a '.'";
    }
    if (name.back() == '.') {
        return "ends with a '.'";
    }
    if (name.find("..") != std::string_view::npos) {
        return "holds '..'";
    }
    for (const char c : name) {
        if (c == '/') {
            return "holds a '/'";
        }
        if (isControl(c)) {
            return "holds a control character";
        }
    }
    return nullptr;
}

}  // namespace

bool isAcceptableMailboxName(std::string_view name) noexcept { return nameFault(name) == nullptr; }

std::string mailboxNameRefusal(std::string_view name) {
    const char* fault = nameFault(name);
    if (fault == nullptr) {
        return {};
    }
    std::string text = "the mailbox name '";
    for (const char c : name) {
        text += isControl(c) ? '?' : c;
    }
    text += "' ";
    text += fault;
    return text;
}

std::string folderCreationRefusal(std::string_view name) {
    if (name.empty() || equalsIgnoringCase(name, inbox)) {
        return {};
    }
    // Checks the name as it would stand on disk: "INBOX.inbox" leaves "inbox" and is refused.
    std::string_view folder = name;
    if (startsWithIgnoringCase(folder, inboxPrefix)) {
        folder.remove_prefix(inboxPrefix.size());
    }
    std::string quoted = "the mailbox name '";
    quoted += name;
    quoted += "' ";
    if (equalsIgnoringCase(folder, inbox)) {
        return quoted + "would make a folder INBOX at the top, which IMAP servers do not show";
    }
    const std::string fault = modifiedUtf7Fault(folder);
    if (fault.empty()) {
        return {};
    }
    std::string why = quoted + "is not IMAP's modified UTF-7: it " + fault;
    if (const std::optional<std::string> encoded = toModifiedUtf7(name)) {
        why += " (IMAP names it '" + *encoded + "')";
    }
    return why;
}

std::optional<std::string> folderMailboxName(std::string_view entry) {
    // Drops "." here; ".." leaves "." as its name, which nameFault refuses.
    if (entry.size() < 2 || entry.front() != '.') {
        return std::nullopt;
    }
    std::string name(entry.substr(1));
    if (!isAcceptableMailboxName(name)) {
        return std::nullopt;
    }
    const bool readAsInbox = equalsIgnoringCase(name, inbox) ||
                             startsWithIgnoringCase(name, inboxPrefix);
    if (readAsInbox) {
        // Without the prefix, mailboxDirectory would take ".inbox" for the Maildir itself;
        // "INBOX.inbox" leads back to it.
        name.insert(0, inboxPrefix);
    }
    return name;
}

std::optional<std::string> mailboxDirectory(std::string_view name, std::string_view access) {
    if (access.empty() || !isAcceptableMailboxName(name)) {
        return std::nullopt;
    }
    if (name.empty() || equalsIgnoringCase(name, inbox)) {
        return std::string(access);
    }
    // Something is left after the prefix, since "INBOX." itself ends with a '.' and was refused
    // above.
    if (startsWithIgnoringCase(name, inboxPrefix)) {
        name.remove_prefix(inboxPrefix.size());
    }
    std::string directory(access);
    if (directory.back() != '/') {
        directory += '/';
    }
    directory += '.';
    directory += name;
    return directory;
}

}  // namespace zu::maildir
