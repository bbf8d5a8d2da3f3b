// The package's functions: the one table that registration, the exported
// entry points and the tests of the exports read.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "functions/families.h"
#include "package/package_functions.h"
#include "rexx/handler.h"

namespace zu {

// In registration order: the thirteen core functions, then the additions.
inline constexpr std::array functionTable = {
    FunctionEntry{"ZuStoreMail", exactly(3), storeMail, Text::cannotStoreMail},
    FunctionEntry{"ZuNumMail", exactly(2), numMail, Text::cannotOpenMailbox},
    FunctionEntry{"ZuRetrMailFile", atLeast(4), retrMailFile, Text::cannotCopyMail},
    FunctionEntry{"ZuRetrMail", atLeast(4), retrMail, Text::errorStoringStem},
    FunctionEntry{"ZuRetrHead", exactly(4), retrHead, Text::errorStoringStem},
    FunctionEntry{"ZuRetrSize", exactly(3), retrSize, Text::sizeUnknown},
    FunctionEntry{"ZuUidlMail", exactly(3), uidlMail, Text::errorStoringStem},
    FunctionEntry{"ZuUidlRetrMailFile", atLeast(4), uidlRetrMailFile, Text::cannotCopyMail},
    FunctionEntry{"ZuUidlRetrMail", atLeast(4), uidlRetrMail, Text::errorStoringStem},
    FunctionEntry{"ZuUidlRetrHead", exactly(4), uidlRetrHead, Text::errorStoringStem},
    FunctionEntry{"ZuUidlRetrSize", exactly(3), uidlRetrSize, Text::sizeUnknown},
    FunctionEntry{"ZuMailLoadFuncs", exactly(0), loadFunctions, Text::functionsLoaded},
    FunctionEntry{"ZuMailDropFuncs", exactly(0), dropFunctions, Text::functionsDropped},
    FunctionEntry{"ZuDeleMail", exactly(3), deleMail, Text::messageNotDeleted},
    FunctionEntry{"ZuUidlDeleMail", exactly(3), uidlDeleMail, Text::messageNotDeleted},
    FunctionEntry{"ZuMoveMail", exactly(4), moveMail, Text::cannotMoveMail},
    FunctionEntry{"ZuUidlMoveMail", exactly(4), uidlMoveMail, Text::cannotMoveMail},
    FunctionEntry{"ZuFlagMail", exactly(4), flagMail, Text::cannotMoveMail},
    FunctionEntry{"ZuUidlFlagMail", exactly(4), uidlFlagMail, Text::cannotMoveMail},
    FunctionEntry{"ZuListMail", exactly(3), listMail, Text::errorStoringStem},
    FunctionEntry{"ZuListMailboxes", exactly(2), listMailboxes, Text::errorStoringStem},
    FunctionEntry{"ZuCreateMailbox", exactly(2), createMailbox, Text::cannotCreateMailbox},
    FunctionEntry{"ZuExpungeMail", exactly(3), expungeMail, Text::messageNotDeleted},
    FunctionEntry{"ZuRetrFields", exactly(5), retrFields, Text::errorStoringStem},
    FunctionEntry{"ZuUidlRetrFields", exactly(5), uidlRetrFields, Text::errorStoringStem},
    FunctionEntry{"ZuListFields", exactly(4), listFields, Text::errorStoringStem},
    FunctionEntry{"ZuMailVersion", exactly(0), mailVersion, Text::version},
    FunctionEntry{"ZuMailError", exactly(0), mailError, Text::lastFailure, false},
};

// The table entry of the function with this REXX name; a name that is not
// in the table does not compile.
consteval const FunctionEntry& functionNamed(std::string_view name) {
    // The scan runs inside the compiler, because consteval allows no call at run time, so its
    // length costs a caller nothing. The reference it returns is to an element of functionTable,
    // which is an inline variable with static storage: it stays valid for the whole run and is the
    // same object in every source file. Going through string_view compares characters, and case
    // counts: "ZuNumMail" finds the second entry, while the export's spelling "ZUNUMMAIL" finds
    // none.
    for (const FunctionEntry& entry : functionTable) {
        if (std::string_view(entry.name) == name) {
            return entry;
        }
    }
    // A throw cannot be part of a constant expression, so reaching this line is a compile error
    // and no exception exists at run time; that is also why nothing has to be returned after the
    // loop. Renaming a table entry therefore breaks the build at each entry point that still asks
    // for the old name. The reverse is not checked here: a new entry that has no exported entry
    // point still compiles.
    throw "not a function of the package";
}

}  // namespace zu
