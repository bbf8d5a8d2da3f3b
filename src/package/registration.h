// Registering the package's functions with the interpreter.
#pragma once

#include "package/answers.h"
#include "package/arguments.h"

namespace zu {

inline constexpr const char* moduleName = "ZUVOVADE";

// Registers, or drops, every function of the function table. Registration
// results are not examined: a name already registered, or not registered
// when dropped, changes nothing for the caller.
[[nodiscard]] Answer loadFunctions(const Arguments& arguments);
[[nodiscard]] Answer dropFunctions(const Arguments& arguments);

}  // namespace zu
