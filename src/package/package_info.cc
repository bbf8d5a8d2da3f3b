/*
 * Wraps two run-time texts as verbatim answers: the version, joined to its prefix while compiling,
 * and the recorded reason for failure.
 */
#include "package/package_info.h"

#include "package/handler.h"

namespace zu {

Answer mailVersion(const Arguments&) {
    return Answer::verbatim(Text::version, "zuvovade " ZU_VERSION);
}

Answer mailError(const Arguments&) { return Answer::verbatim(Text::lastFailure, lastFailure()); }

}  // namespace zu
