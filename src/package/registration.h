// The package's function table and its registration with the interpreter.
#pragma once

#include <array>
#include <string_view>

#include "package/answers.h"
#include "package/arguments.h"

namespace zu {

// The module name the interpreter knows the package by; used only when the
// path this object was loaded from cannot be found (see modulePath).
inline constexpr const char* moduleName = "ZUVOVADE";

// The REXX names, in registration order. Each is exported in capitals; the
// interpreter resolves the mixed-case entry name to the capitalised export.
inline constexpr std::array<const char*, 13> functionNames = {
    "ZuStoreMail",    "ZuNumMail",          "ZuRetrMailFile", "ZuRetrMail",
    "ZuRetrHead",     "ZuRetrSize",         "ZuUidlMail",     "ZuUidlRetrMailFile",
    "ZuUidlRetrMail", "ZuUidlRetrHead",     "ZuUidlRetrSize", "ZuMailLoadFuncs",
    "ZuMailDropFuncs",
};

// The module name the functions are registered under: the path this shared
// object was loaded from, so that every function resolves to this copy
// whatever else is installed or loaded; moduleName if the loader cannot say.
[[nodiscard]] const char* modulePath();

// Registration results are not examined: a name already registered, or not
// registered when dropped, changes nothing for the caller.
[[nodiscard]] Answer loadFunctions(const Arguments& arguments);
[[nodiscard]] Answer dropFunctions(const Arguments& arguments);

}  // namespace zu
