// Registering functions with the interpreter.
#pragma once

#include <span>

#include "rexx/handler.h"

namespace zu {

// The module name the interpreter knows the package by; used only when the
// path this object was loaded from cannot be found (see modulePath).
inline constexpr const char* moduleName = "ZUVOVADE";

// The module name the functions are registered under: the path this shared
// object was loaded from, so that every function resolves to this copy
// whatever else is installed or loaded; moduleName if the loader cannot say.
[[nodiscard]] const char* modulePath();

// Registers, or drops, every function of `functions`. Registration results
// are not examined: a name already registered, or not registered when
// dropped, changes nothing for the caller.
void registerFunctions(std::span<const FunctionEntry> functions);
void dropFunctions(std::span<const FunctionEntry> functions);

}  // namespace zu
