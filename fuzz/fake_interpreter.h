// Link-time stand-ins for the interpreter functions the package calls, so a
// fuzzer links the package without libregina. The variable pool records
// every request after checking that its block is well formed.
#pragma once

#include "rexx/rexx.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace zu::fuzz {

struct PoolRequest {
    std::string name;
    std::string value;
};

// A fetch, and how many set requests came before it.
struct PoolFetch {
    std::string name;
    std::size_t afterSets = 0;
};

struct FakeInterpreter {
    // Set requests seen since the last reset, in order.
    std::vector<PoolRequest> requests;
    // Fetches seen since the last reset, in order; they are never refused.
    std::vector<PoolFetch> fetches;
    // The variables a fetch finds, by name, as a procedure set them before
    // the call; any other name is a variable without a value.
    std::map<std::string, std::string> variables;
    // The request (counting from 1) that is refused with RXSHV_BADN; 0 for
    // none. Every other request is answered with `acceptedCode`.
    std::size_t refuseRequest = 0;
    ULONG acceptedCode = RXSHV_OK;
    bool refused = false;
    // Blocks handed out by RexxAllocateMemory and not yet taken back.
    std::vector<void*> allocations;
    std::size_t registrations = 0;
    std::size_t deregistrations = 0;

    void reset(std::size_t refuseAt, ULONG accepted);
    void freeAllocations();
};

FakeInterpreter& interpreter();

}  // namespace zu::fuzz
