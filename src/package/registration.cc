#include "package/registration.h"

#include "package/rexx.h"

namespace zu {

Answer loadFunctions(const Arguments&) {
    for (const char* name : functionNames) {
        static_cast<void>(RexxRegisterFunctionDll(name, moduleName, name));
    }
    return Text::functionsLoaded;
}

Answer dropFunctions(const Arguments&) {
    for (const char* name : functionNames) {
        static_cast<void>(RexxDeregisterFunction(name));
    }
    return Text::functionsDropped;
}

}  // namespace zu
