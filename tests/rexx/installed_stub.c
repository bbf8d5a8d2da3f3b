/* Stands for another copy of the package installed in Regina's add-on
 * directory: each entry point it has answers STUB_ANSWER, so a procedure
 * that reaches it instead of the library under test shows it. */
#define INCL_REXXSAA
#include <rexxsaa.h>
#include <string.h>

#define STUB_ANSWER "installed copy, not the build"

static APIRET answer(PRXSTRING result) {
    /* Regina's result buffer holds 256 bytes. */
    strcpy(result->strptr, STUB_ANSWER);
    result->strlength = sizeof STUB_ANSWER - 1;
    return 0;
}

#define STUB_ENTRY(name)                                                              \
    APIRET APIENTRY name(PCSZ function, ULONG argc, PRXSTRING argv, PCSZ queue,       \
                         PRXSTRING result) {                                          \
        (void)function;                                                               \
        (void)argc;                                                                   \
        (void)argv;                                                                   \
        (void)queue;                                                                  \
        return answer(result);                                                        \
    }

STUB_ENTRY(ZUMAILLOADFUNCS)
STUB_ENTRY(ZUMAILDROPFUNCS)
STUB_ENTRY(ZUNUMMAIL)
STUB_ENTRY(ZUUIDLMAIL)
STUB_ENTRY(ZURETRHEAD)
STUB_ENTRY(ZURETRSIZE)
