// ZuNumMail, ZuUidlMail and ZuListMail: the message count, and the
// identifiers, or what a listing tells of each message, written into a stem.
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>

#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/mailbox_call.h"
#include "rexx/stem.h"

namespace zu {

Answer numMail(const Arguments& arguments) {
    MailboxArguments box;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    Mailbox mailbox;
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return {Text::cannotOpenMailbox, opened.failure()};
    }
    const std::int32_t count = mailbox.count();
    if (Done closed = mailbox.close(); !closed) {
        return {Text::errorClosingMailbox, closed.failure()};
    }
    return Answer::formatted(Text::messageCount, count);
}

namespace {

// Takes the mailbox and the stem of a listing and opens the mailbox;
// nothing, or the answer that refuses the call.
std::optional<Answer> openListing(const Arguments& arguments, StemName& stem, Mailbox& mailbox) {
    MailboxArguments box;
    if (!takeMailbox(arguments, box)) {
        return Answer(Text::argumentTooLong);
    }
    if (const std::optional<Text> refused = takeStem(stem, arguments.value(ListLayout::stem))) {
        return Answer(*refused);
    }
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return Answer(Text::cannotOpenMailbox, opened.failure());
    }
    return std::nullopt;
}

// Letters and digits stand as they are; any other byte of a flag part (a
// blank, a '-', a '%', an 8-bit byte, left there by another program) is
// written as '%' and two hex digits, so that the flags are always one word
// and "-" always means none.
void appendFlagsWord(std::string_view flags, std::string& line) {
    if (flags.empty()) {
        line += '-';
        return;
    }
    constexpr std::string_view hex = "0123456789ABCDEF";
    for (const char c : flags) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (plain) {
            line += c;
        } else {
            line += '%';
            line += hex[byte >> 4];
            line += hex[byte & 0x0F];
        }
    }
}

// "size flags modified identifier", so that `parse var line size flags time
// uid` reads every identifier whole.
void describe(std::int64_t size, std::string_view flags, std::int64_t modified,
              std::string_view uidl, std::string& line) {
    std::array<char, 24> number{};
    line.clear();
    line.append(number.data(), std::to_chars(number.begin(), number.end(), size).ptr);
    line += ' ';
    appendFlagsWord(flags, line);
    line += ' ';
    line.append(number.data(), std::to_chars(number.begin(), number.end(), modified).ptr);
    line += ' ';
    line += uidl;
}

// The status of a message's file, asked ahead on a helper thread (see
// work_ahead.h).
class StatusJob {
public:
    struct Value {
        std::int64_t size = 0;
        std::int64_t modified = 0;
    };

    void prepare(Value&) const noexcept {}
    // False when the file is not there, or not a regular file.
    [[nodiscard]] bool run(const fileio::FileAt& file, Value& value) noexcept {
        struct stat status {};
        if (fileio::regularStatusAt(file.directory, file.name, status) != fileio::StatusAt::regular) {
            return false;
        }
        value = {static_cast<std::int64_t>(status.st_size),
                 static_cast<std::int64_t>(status.st_mtim.tv_sec)};
        return true;
    }
};

}  // namespace

Answer uidlMail(const Arguments& arguments) {
    StemName stem;
    Mailbox mailbox;
    if (std::optional<Answer> refused = openListing(arguments, stem, mailbox)) {
        return std::move(*refused);
    }
    // Identifiers go to the pool straight from the listing, so one of any
    // length is written whole.
    return listRows(mailbox, stem, [&](MessageRef message, std::int32_t row) {
        return stem.set(row, mailbox.uidl(message)) ? Row::listed : Row::stemRefused;
    });
}

Answer listMail(const Arguments& arguments) {
    StemName stem;
    Mailbox mailbox;
    if (std::optional<Answer> refused = openListing(arguments, stem, mailbox)) {
        return std::move(*refused);
    }
    std::string line;
    return listRowsAhead(
        mailbox, stem, StatusJob{}, StatusJob{},
        [&](MessageRef message, std::int32_t row, const StatusJob::Value* status,
            const fileio::FileAt& file) {
            if (status != nullptr) {
                describe(status->size, flagsInName(file.name), status->modified,
                         mailbox.uidl(message), line);
            } else {
                // A message deleted by another program since the open is
                // left out.
                const Result<MessageFacts> facts = mailbox.facts(message);
                if (!facts) {
                    return Row::leftOut;
                }
                describe(facts->size, facts->flags, facts->modified, mailbox.uidl(message), line);
            }
            return stem.set(row, line) ? Row::listed : Row::stemRefused;
        });
}

}  // namespace zu
