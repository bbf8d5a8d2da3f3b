/*
 * Takes the place of the interpreter's functions and records what the code under test asks of
 * them. A test calls reset(), chooses the answers, runs the code and then reads the record. Both
 * sides share one state per process, so whatever is not reset carries over into the next test.
 */
#include "fake_rexx.h"

#include <cstdlib>
#include <optional>

namespace fake_rexx {

namespace {

// Test-only state: one pool per test process, reset by each test.
struct State {
    std::vector<PoolRequest> requests;
    APIRET answer = RXSHV_OK;
    std::optional<std::string> refused;
    std::vector<ULONG> allocations;
    bool failAllocations = false;
    std::vector<std::string> registered;
    std::vector<std::string> deregistered;
};

// The object is built on first use and stays in place. reset() assigns new contents to it, so
// references handed out earlier then show the cleared record.
State& state() {
    static State instance;
    return instance;
}

std::string bytesOf(const RXSTRING& string) {
    return string.strptr == nullptr ? std::string() : std::string(string.strptr, string.strlength);
}

std::size_t chainLength(const SHVBLOCK* block) {
    std::size_t length = 0;
    for (; block != nullptr; block = block->shvnext) {
        ++length;
    }
    return length;
}

APIRET answerFor(const PoolRequest& request) {
    // A refused name takes precedence over the general answer: that name gets RXSHV_BADN and other
    // names get RXSHV_OK until answerAll() or reset() lifts it.
    if (state().refused) {
        return request.name == *state().refused ? RXSHV_BADN : RXSHV_OK;
    }
    return state().answer;
}

}  // namespace

void reset() { state() = State{}; }

const std::vector<PoolRequest>& requests() { return state().requests; }

void answerAll(APIRET code) {
    state().refused.reset();
    state().answer = code;
}

void refuseName(const std::string& name) { state().refused = name; }

std::vector<std::string> acceptedNames() {
    std::vector<std::string> names;
    for (const PoolRequest& request : state().requests) {
        // Only RXSHV_BADN counts as a refusal here; a name answered with another code is listed.
        if (request.answer != RXSHV_BADN) {
            names.push_back(request.name);
        }
    }
    return names;
}

const std::vector<ULONG>& allocations() { return state().allocations; }
void failAllocations(bool fail) { state().failAllocations = fail; }

const std::vector<std::string>& registered() { return state().registered; }
const std::vector<std::string>& deregistered() { return state().deregistered; }

}  // namespace fake_rexx

extern "C" {

APIRET APIENTRY RexxVariablePool(PSHVBLOCK block) {
    using fake_rexx::PoolRequest;
    if (block == nullptr) {
        return RXSHV_BADF;
    }
    PoolRequest request;
    request.nextWasNull = block->shvnext == nullptr;
    request.name = fake_rexx::bytesOf(block->shvname);
    // Reads the byte just past the name's length, so a caller's name buffer must extend at least
    // one byte further.
    request.nameTerminated = block->shvname.strptr != nullptr &&
                             block->shvname.strptr[block->shvname.strlength] == '\0';
    request.value = fake_rexx::bytesOf(block->shvvalue);
    request.nameLength = block->shvname.strlength;
    request.valueLength = block->shvvalue.strlength;
    request.shvnamelen = block->shvnamelen;
    request.shvvaluelen = block->shvvaluelen;
    request.shvcode = block->shvcode;
    request.shvret = block->shvret;
    // Only the first block is recorded and answered; the count reveals whether more were chained
    // to it.
    request.blocksInCall = fake_rexx::chainLength(block);
    request.answer = fake_rexx::answerFor(request);
    // Set after the request was copied, so the recorded shvret is still the value the caller
    // passed in.
    block->shvret = static_cast<UCHAR>(request.answer);
    fake_rexx::state().requests.push_back(request);
    return request.answer;
}

PVOID APIENTRY RexxAllocateMemory(ULONG size) {
    // Recorded before the outcome is decided, so a failed allocation shows up in the list as well.
    fake_rexx::state().allocations.push_back(size);
    return fake_rexx::state().failAllocations ? nullptr : std::malloc(size);
}

// Keeps only the first name and reports success; the other two arguments are ignored.
APIRET APIENTRY RexxRegisterFunctionDll(PCSZ externalName, PCSZ, PCSZ) {
    fake_rexx::state().registered.emplace_back(externalName);
    return 0;
}

APIRET APIENTRY RexxDeregisterFunction(PCSZ name) {
    fake_rexx::state().deregistered.emplace_back(name);
    return 0;
}

}  // extern "C"
