// The exported entry points, one per function of the function table. Each
// runs the handler frame with its table entry.
#include "rexx/rexx.h"

#include "package/function_table.h"
#include "rexx/handler.h"

// extern "C" keeps the C++ compiler from mangling the names, so the interpreter can look up the
// plain capitalised symbol; default visibility keeps that symbol exported even when the build
// hides the others.
#define ZU_EXPORT extern "C" __attribute__((visibility("default")))

// The two unnamed strings, the called name and the queue name, belong to the interpreter's handler
// signature and must stay, though nothing here reads them. functionNamed is consteval, so the
// table entry is picked while compiling and a misspelt name stops the build.
ZU_EXPORT APIRET APIENTRY ZUSTOREMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuStoreMail"), argc, argv, result);
}
ZU_EXPORT APIRET APIENTRY ZUNUMMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuNumMail"), argc, argv, result);
}
// The entry asks for at least four arguments and sets no upper limit, which lets a fifth through
// to request deletion. A call with six passes the count rule too, but deletionRequested wants
// exactly five, so it deletes nothing.
ZU_EXPORT APIRET APIENTRY ZURETRMAILFILE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuRetrMailFile"), argc, argv, result);
}
ZU_EXPORT APIRET APIENTRY ZURETRMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuRetrMail"), argc, argv, result);
}
// Exactly four arguments, unlike ZuRetrMail: a fifth one, "delete" included, falls outside the
// count rule.
ZU_EXPORT APIRET APIENTRY ZURETRHEAD(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuRetrHead"), argc, argv, result);
}
// The failure text in its table entry is sizeUnknown, so a script reads the number -1 where the
// neighbouring functions give a numbered error text.
ZU_EXPORT APIRET APIENTRY ZURETRSIZE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuRetrSize"), argc, argv, result);
}
ZU_EXPORT APIRET APIENTRY ZUUIDLMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlMail"), argc, argv, result);
}
// Has the open-ended count rule of ZuRetrMailFile, so a fifth argument can request deletion here
// as well.
ZU_EXPORT APIRET APIENTRY ZUUIDLRETRMAILFILE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlRetrMailFile"), argc, argv, result);
}
ZU_EXPORT APIRET APIENTRY ZUUIDLRETRMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlRetrMail"), argc, argv, result);
}
ZU_EXPORT APIRET APIENTRY ZUUIDLRETRHEAD(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlRetrHead"), argc, argv, result);
}
ZU_EXPORT APIRET APIENTRY ZUUIDLRETRSIZE(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlRetrSize"), argc, argv, result);
}
// A script has to register this one function itself before it can call it; the call then registers
// the whole table, this name included.
ZU_EXPORT APIRET APIENTRY ZUMAILLOADFUNCS(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuMailLoadFuncs"), argc, argv, result);
}
// Hands over the whole table for dropping, so this name and ZuMailLoadFuncs go with the rest.
ZU_EXPORT APIRET APIENTRY ZUMAILDROPFUNCS(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuMailDropFuncs"), argc, argv, result);
}
// Takes exactly three arguments: deletion is the purpose here, so there is no option word as in
// the retrieval functions.
ZU_EXPORT APIRET APIENTRY ZUDELEMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuDeleMail"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLDELEMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlDeleMail"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZUMOVEMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuMoveMail"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLMOVEMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlMoveMail"), argc, argv, result);
}

// Its table entry shares the failure text cannotMoveMail with the two move functions.
ZU_EXPORT APIRET APIENTRY ZUFLAGMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuFlagMail"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLFLAGMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlFlagMail"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZULISTMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuListMail"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZULISTMAILBOXES(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuListMailboxes"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZUCREATEMAILBOX(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuCreateMailbox"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZUEXPUNGEMAIL(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuExpungeMail"), argc, argv, result);
}

// Five is the fixed count here, so the fifth argument is required and is not the optional "delete"
// of ZuRetrMail.
ZU_EXPORT APIRET APIENTRY ZURETRFIELDS(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuRetrFields"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZUUIDLRETRFIELDS(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuUidlRetrFields"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZULISTFIELDS(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuListFields"), argc, argv, result);
}

ZU_EXPORT APIRET APIENTRY ZUMAILVERSION(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuMailVersion"), argc, argv, result);
}
// Reports on the thread's previous call of another function, so a script must ask before it makes
// its next call. Its table entry is the only one that spells out a last value, false.
ZU_EXPORT APIRET APIENTRY ZUMAILERROR(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return zu::runHandler(zu::functionNamed("ZuMailError"), argc, argv, result);
}
