/*
 * Fills the string types from C strings, taking a null pointer as empty text.
 */
#include "external/strings.h"

namespace zu {

NameString& NameString::operator=(const char* text) {
    value_.assign(text != nullptr ? text : "");
    return *this;
}

PathString::PathString(const char* text) : value_(text != nullptr ? text : "") {}

}  // namespace zu
