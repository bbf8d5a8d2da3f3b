// ZuRetrFields and ZuUidlRetrFields: the values of named header fields of
// one message, a tail each; ZuListFields: every message's identifier and
// the values of the named fields, one row of tails per message. Only the
// header is read (see header_fields.h).
#include <optional>
#include <string>
#include <vector>

#include "external/mailbox.h"
#include "functions/families.h"
#include "functions/header_fields.h"
#include "functions/headers_ahead.h"
#include "functions/mailbox_call.h"
#include "rexx/stem.h"

namespace zu {

namespace {

// The names argument; nothing when it is taken, else the answer that
// refuses it.
std::optional<Answer> takeFieldNames(std::string_view value, FieldNames& names) {
    if (value.size() > longestValue) {
        return Answer(Text::argumentTooLong);
    }
    std::string why;
    if (!names.take(value, why)) {
        return Answer(Text::invalidFieldName, why);
    }
    return std::nullopt;
}

template <typename Address>
Answer retrieveFields(const Arguments& arguments) {
    MailboxArguments box;
    StemName stem;
    Address address;
    FieldNames names;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused = takeStem(stem, arguments.value(FieldsLayout::stem))) {
        return *refused;
    }
    if (!address.take(arguments.value(FieldsLayout::message))) {
        return Text::argumentTooLong;
    }
    if (std::optional<Answer> refused = takeFieldNames(arguments.value(FieldsLayout::names), names)) {
        return std::move(*refused);
    }

    typename Address::Box mailbox;
    AddressedFile addressed = openAddressedFile(mailbox, box, address);
    if (addressed.refused) {
        return std::move(*addressed.refused);
    }
    std::optional<OpenedMessage>& file = addressed.file;
    HeaderFields fields(names);
    HeaderReader reader;
    if (!reader.read(file->file.get(), static_cast<std::uint64_t>(file->size), fields)) {
        return {Text::messageNotPresent, "cannot read the message's file"};
    }
    file->file.reset();
    for (std::size_t index = 0; index < names.asked(); ++index) {
        if (!stem.set(static_cast<std::int32_t>(index + 1), fields.value(names.distinctOf(index)))) {
            return {Text::errorStoringStem, stemRefused};
        }
    }
    if (!stem.setCount(static_cast<std::int32_t>(names.asked()))) {
        return {Text::errorStoringStem, stemRefused};
    }
    if (Done closed = mailbox.close(); !closed) {
        return {Text::errorClosingMailbox, closed.failure()};
    }
    return Text::fieldsRetrieved;
}

}  // namespace

Answer retrFields(const Arguments& arguments) { return retrieveFields<ByNumber>(arguments); }

Answer uidlRetrFields(const Arguments& arguments) {
    return retrieveFields<ByIdentifier>(arguments);
}

namespace {

// Sets row `row`: the identifier, then the value of each asked name.
[[nodiscard]] bool setFieldRow(StemName& stem, std::int32_t row, std::string_view uidl,
                               const FieldNames& names, const auto& valueOf) {
    if (!stem.set(row, uidl)) {
        return false;
    }
    for (std::size_t index = 0; index < names.asked(); ++index) {
        if (!stem.setField(row, static_cast<std::int32_t>(index + 1),
                           valueOf(names.distinctOf(index)))) {
            return false;
        }
    }
    return true;
}

}  // namespace

Answer listFields(const Arguments& arguments) {
    MailboxArguments box;
    StemName stem;
    FieldNames names;
    if (!takeMailbox(arguments, box)) {
        return Text::argumentTooLong;
    }
    if (const std::optional<Text> refused = takeStem(stem, arguments.value(FieldListLayout::stem))) {
        return *refused;
    }
    if (std::optional<Answer> refused =
            takeFieldNames(arguments.value(FieldListLayout::names), names)) {
        return std::move(*refused);
    }
    Mailbox mailbox;
    if (Done opened = mailbox.open(box.name, box.access); !opened) {
        return {Text::cannotOpenMailbox, opened.failure()};
    }
    HeaderFields fields(names);
    HeaderReader reader;
    return listRowsAhead(
        mailbox, stem, HeaderJob(names), HeaderJob(names),
        [&](MessageRef message, std::int32_t row, const HeaderJob::Value* values,
            const fileio::FileAt&) {
            if (values == nullptr) {
                // A message whose file went since the open (also after the
                // store looked for it again), or cannot be read up to its
                // fields, is left out, as ZuListMail leaves out one it
                // cannot find.
                Result<OpenedMessage> file = mailbox.openFile(message);
                if (!file || !reader.read(file->file.get(),
                                          static_cast<std::uint64_t>(file->size), fields)) {
                    return Row::leftOut;
                }
            }
            const auto valueOf = [&](std::size_t distinct) -> std::string_view {
                return values != nullptr ? std::string_view((*values)[distinct])
                                         : fields.value(distinct);
            };
            return setFieldRow(stem, row, mailbox.uidl(message), names, valueOf)
                       ? Row::listed
                       : Row::stemRefused;
        });
}

}  // namespace zu
