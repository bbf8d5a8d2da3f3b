#include "package/registration.h"

#include "package/function_table.h"
#include "package/rexx.h"

namespace zu {

Answer loadFunctions(const Arguments&) {
    // The interpreter resolves each mixed-case entry name to the capitalised
    // export.
    for (const FunctionEntry& entry : functionTable) {
        static_cast<void>(RexxRegisterFunctionDll(entry.name, moduleName, entry.name));
    }
    return Text::functionsLoaded;
}

Answer dropFunctions(const Arguments&) {
    for (const FunctionEntry& entry : functionTable) {
        static_cast<void>(RexxDeregisterFunction(entry.name));
    }
    return Text::functionsDropped;
}

}  // namespace zu
