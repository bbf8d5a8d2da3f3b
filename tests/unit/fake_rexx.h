// A stand-in for the interpreter's API, linked into unit tests in place of
// libregina. It keeps a copy of every variable-pool request it receives and
// answers each with a code the test chooses.
#pragma once

#include "rexx/rexx.h"

#include <cstddef>
#include <string>
#include <vector>

namespace fake_rexx {

// What one SHVBLOCK held when it reached the pool.
struct PoolRequest {
    bool nextWasNull = false;
    std::string name;   // shvname.strlength bytes of shvname.strptr
    bool nameTerminated = false;  // a NUL follows those bytes
    std::string value;  // shvvalue.strlength bytes of shvvalue.strptr
    ULONG nameLength = 0;
    ULONG valueLength = 0;
    ULONG shvnamelen = 0;
    ULONG shvvaluelen = 0;
    unsigned shvcode = 0;
    unsigned shvret = 0;
    std::size_t blocksInCall = 0;  // length of the shvnext chain
    APIRET answer = 0;             // what the pool returned for it
};

// Forgets every recorded request and allocation and restores the defaults:
// every request answered RXSHV_OK, allocations succeed.
void reset();

// Every request made since the last reset(), in order.
const std::vector<PoolRequest>& requests();

// The pool answers `code` to every request from now on.
void answerAll(APIRET code);
// The pool answers RXSHV_BADN to a request for exactly this name (as the
// package spells it, e.g. "MSG.3") and RXSHV_OK to all others.
void refuseName(const std::string& name);

// Names of the requests the pool accepted (any answer other than RXSHV_BADN).
std::vector<std::string> acceptedNames();

// RexxAllocateMemory: the sizes asked for, and whether it fails from now on.
const std::vector<ULONG>& allocations();
void failAllocations(bool fail);

// RexxRegisterFunctionDll and RexxDeregisterFunction: the names given.
const std::vector<std::string>& registered();
const std::vector<std::string>& deregistered();

}  // namespace fake_rexx
