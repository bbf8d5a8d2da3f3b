// The mailbox functions, one per REXX function, each called by the handler
// frame once the argument count has been accepted.
#pragma once

#include "rexx/answers.h"
#include "rexx/arguments.h"

namespace zu {

[[nodiscard]] Answer numMail(const Arguments& arguments);
[[nodiscard]] Answer uidlMail(const Arguments& arguments);
[[nodiscard]] Answer retrSize(const Arguments& arguments);
[[nodiscard]] Answer uidlRetrSize(const Arguments& arguments);
[[nodiscard]] Answer retrHead(const Arguments& arguments);
[[nodiscard]] Answer uidlRetrHead(const Arguments& arguments);
[[nodiscard]] Answer retrMail(const Arguments& arguments);
[[nodiscard]] Answer uidlRetrMail(const Arguments& arguments);
[[nodiscard]] Answer retrMailFile(const Arguments& arguments);
[[nodiscard]] Answer uidlRetrMailFile(const Arguments& arguments);
[[nodiscard]] Answer storeMail(const Arguments& arguments);
[[nodiscard]] Answer deleMail(const Arguments& arguments);
[[nodiscard]] Answer uidlDeleMail(const Arguments& arguments);
[[nodiscard]] Answer moveMail(const Arguments& arguments);
[[nodiscard]] Answer uidlMoveMail(const Arguments& arguments);
[[nodiscard]] Answer flagMail(const Arguments& arguments);
[[nodiscard]] Answer uidlFlagMail(const Arguments& arguments);
[[nodiscard]] Answer listMail(const Arguments& arguments);
[[nodiscard]] Answer listMailboxes(const Arguments& arguments);
[[nodiscard]] Answer createMailbox(const Arguments& arguments);
// The messages a stem lists by identifier, deleted in one open.
[[nodiscard]] Answer expungeMail(const Arguments& arguments);
[[nodiscard]] Answer retrFields(const Arguments& arguments);
[[nodiscard]] Answer uidlRetrFields(const Arguments& arguments);
[[nodiscard]] Answer listFields(const Arguments& arguments);

}  // namespace zu
