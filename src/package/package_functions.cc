/*
 * Gives the package's own functions the shape of any other table entry: two pass the whole
 * function table to the registration code, and two wrap text made at run time as verbatim answers.
 */
#include "package/package_functions.h"

#include "package/function_table.h"
#include "rexx/handler.h"
#include "rexx/registration.h"

namespace zu {

Answer loadFunctions(const Arguments&) {
    registerFunctions(functionTable);
    return Text::functionsLoaded;
}

Answer dropFunctions(const Arguments&) {
    // The span argument selects the overload that takes table entries; passing the Arguments on
    // would call this function again.
    zu::dropFunctions(std::span<const FunctionEntry>(functionTable));
    return Text::functionsDropped;
}

Answer mailVersion(const Arguments&) {
    return Answer::verbatim(Text::version, "zuvovade " ZU_VERSION);
}

Answer mailError(const Arguments&) { return Answer::verbatim(Text::lastFailure, lastFailure()); }

}  // namespace zu
