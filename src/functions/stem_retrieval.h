// What the header and the whole-message retrieval share: taking their
// arguments and finding and opening the message's file.
#pragma once

#include <optional>

#include "external/mailbox.h"
#include "functions/mailbox_call.h"
#include "functions/message_file.h"
#include "package/answers.h"
#include "package/arguments.h"
#include "package/stem.h"

namespace zu {

inline constexpr std::size_t stemArgument = 2;
inline constexpr std::size_t messageArgument = 3;

struct StemCall {
    NameString name;
    PathString access;
    MessageAddress address;
    WorkingBuffer buffer;
    StemName stem;
};

// Takes the mailbox, the stem and the message's address, in that order.
// Nothing when all were taken; otherwise the answer of the first that failed.
[[nodiscard]] std::optional<Answer> takeStemCall(const Arguments& arguments, Addressing addressing,
                                                 StemCall& call);

// How storing a message's pieces into the stem ended. After a refused
// variable or a read error the tails written so far stay, tail 0 is not
// written and the message is not deleted.
enum class Stored { all, stemRefused, readFailed };

// The answer for a store that did not end with all pieces stored.
[[nodiscard]] Answer answerForFailed(Stored stored) noexcept;

// Finds the addressed message in the open mailbox and opens its file.
[[nodiscard]] bool openMessage(Mailbox& mailbox, Addressing addressing,
                               const MessageAddress& address, MessageFile& file);

}  // namespace zu
