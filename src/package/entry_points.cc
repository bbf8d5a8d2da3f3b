// The thirteen exported entry points. Each names its argument count rule, its
// family function, and what it answers should something unforeseen (such as
// exhausted memory) stop the call.
#include "package/rexx.h"

#include "functions/families.h"
#include "package/handler.h"
#include "package/registration.h"

#define ZU_EXPORT extern "C" __attribute__((visibility("default")))

using zu::atLeast;
using zu::exactly;
using zu::runHandler;
using zu::Text;

ZU_EXPORT APIRET APIENTRY ZUSTOREMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(3), zu::storeMail, Text::cannotStoreMail);
}

ZU_EXPORT APIRET APIENTRY ZUNUMMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(2), zu::numMail, Text::cannotOpenMailbox);
}

ZU_EXPORT APIRET APIENTRY ZURETRMAILFILE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                         PRXSTRING result) {
    return runHandler(argc, argv, result, atLeast(4), zu::retrMailFile, Text::cannotCopyMail);
}

ZU_EXPORT APIRET APIENTRY ZURETRMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return runHandler(argc, argv, result, atLeast(4), zu::retrMail, Text::errorStoringStem);
}

ZU_EXPORT APIRET APIENTRY ZURETRHEAD(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(4), zu::retrHead, Text::errorStoringStem);
}

ZU_EXPORT APIRET APIENTRY ZURETRSIZE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(3), zu::retrSize, Text::sizeUnknown);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(3), zu::uidlMail, Text::errorStoringStem);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLRETRMAILFILE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                             PRXSTRING result) {
    return runHandler(argc, argv, result, atLeast(4), zu::uidlRetrMailFile, Text::cannotCopyMail);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLRETRMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                         PRXSTRING result) {
    return runHandler(argc, argv, result, atLeast(4), zu::uidlRetrMail, Text::errorStoringStem);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLRETRHEAD(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                         PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(4), zu::uidlRetrHead, Text::errorStoringStem);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLRETRSIZE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                         PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(3), zu::uidlRetrSize, Text::sizeUnknown);
}

ZU_EXPORT APIRET APIENTRY ZUMAILLOADFUNCS(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                          PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(0), zu::loadFunctions, Text::functionsLoaded);
}

ZU_EXPORT APIRET APIENTRY ZUMAILDROPFUNCS(PCSZ, ULONG argc, PRXSTRING argv, PCSZ,
                                          PRXSTRING result) {
    return runHandler(argc, argv, result, exactly(0), zu::dropFunctions, Text::functionsDropped);
}
