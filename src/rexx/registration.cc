#include "rexx/registration.h"

#include <dlfcn.h>

#include <string>

#include "rexx/rexx.h"

namespace zu {

namespace {

// Any object of this shared object will do for dladdr; this one exists for it.
constexpr char addressInThisObject = 0;

// The loader records the name it opened the object under: the full path when
// the interpreter searched its add-on directory or the loader's path, the
// name as given otherwise. Registering under exactly that name makes the
// interpreter find this very object again; a bare "ZUVOVADE" is resolved
// through its search and may reach another copy (an installed one, or one
// loaded earlier in the process under the same soname).
std::string pathLoadedFrom() {
    Dl_info info{};
    if (dladdr(&addressInThisObject, &info) != 0 && info.dli_fname != nullptr &&
        info.dli_fname[0] != '\0') {
        return info.dli_fname;
    }
    return moduleName;
}

}  // namespace

const char* modulePath() {
    static const std::string path = pathLoadedFrom();
    return path.c_str();
}

void registerFunctions(std::span<const FunctionEntry> functions) {
    const char* module = modulePath();
    // The interpreter resolves each mixed-case entry name to the capitalised
    // export.
    for (const FunctionEntry& entry : functions) {
        static_cast<void>(RexxRegisterFunctionDll(entry.name, module, entry.name));
    }
}

void dropFunctions(std::span<const FunctionEntry> functions) {
    for (const FunctionEntry& entry : functions) {
        static_cast<void>(RexxDeregisterFunction(entry.name));
    }
}

}  // namespace zu
