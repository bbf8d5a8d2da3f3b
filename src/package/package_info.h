// ZuMailVersion and ZuMailError: what the package is, and why this thread's
// last call of it failed.
#pragma once

#include "package/answers.h"
#include "package/arguments.h"

namespace zu {

// The package's name and the version it was built from, "zuvovade 1.1.0".
[[nodiscard]] Answer mailVersion(const Arguments& arguments);
// What made this thread's most recent call of another function of the
// package fail; empty after a success.
[[nodiscard]] Answer mailError(const Arguments& arguments);

}  // namespace zu
