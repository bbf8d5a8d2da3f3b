// The functions about the package itself: registering and dropping its
// functions, its version, and why this thread's last call of it failed.
#pragma once

#include "rexx/answers.h"
#include "rexx/arguments.h"

namespace zu {

[[nodiscard]] Answer loadFunctions(const Arguments& arguments);
[[nodiscard]] Answer dropFunctions(const Arguments& arguments);
// The package's name and the version it was built from, "zuvovade 1.1.0".
[[nodiscard]] Answer mailVersion(const Arguments& arguments);
// What made this thread's most recent call of another function of the
// package fail; empty after a success.
[[nodiscard]] Answer mailError(const Arguments& arguments);

}  // namespace zu
