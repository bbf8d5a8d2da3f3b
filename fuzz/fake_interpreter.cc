#include "fake_interpreter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "check.h"
#include "package/function_table.h"
#include "rexx/registration.h"

namespace zu::fuzz {

FakeInterpreter& interpreter() {
    static FakeInterpreter fake;
    return fake;
}

void FakeInterpreter::reset(std::size_t refuseAt, ULONG accepted) {
    requests.clear();
    fetches.clear();
    variables.clear();
    refuseRequest = refuseAt;
    acceptedCode = accepted;
    refused = false;
    freeAllocations();
    registrations = 0;
    deregistrations = 0;
}

void FakeInterpreter::freeAllocations() {
    for (void* block : allocations) {
        std::free(block);
    }
    allocations.clear();
}

namespace {

bool isPackageFunction(const char* name) {
    for (const FunctionEntry& known : functionTable) {
        if (std::strcmp(known.name, name) == 0) {
            return true;
        }
    }
    return false;
}

// The interpreter reads a name or value by its length alone, so both
// lengths of each must agree. A value may hold NUL bytes (a message line can);
// a variable name never does.
void checkString(const RXSTRING& text, ULONG declaredLength) {
    ZU_FUZZ_CHECK(text.strptr != nullptr);
    ZU_FUZZ_CHECK(text.strlength == declaredLength);
}

}  // namespace

}  // namespace zu::fuzz

using zu::fuzz::interpreter;

APIRET APIENTRY RexxVariablePool(PSHVBLOCK request) {
    ZU_FUZZ_CHECK(request != nullptr);
    ZU_FUZZ_CHECK(request->shvnext == nullptr);  // one request per call
    ZU_FUZZ_CHECK(request->shvcode == RXSHV_SYSET || request->shvcode == RXSHV_SYFET);
    zu::fuzz::checkString(request->shvname, request->shvnamelen);
    ZU_FUZZ_CHECK(std::memchr(request->shvname.strptr, '\0', request->shvname.strlength) ==
                  nullptr);
    zu::fuzz::checkString(request->shvvalue, request->shvvaluelen);
    auto& fake = interpreter();
    if (request->shvcode == RXSHV_SYFET) {
        std::string name(request->shvname.strptr, request->shvname.strlength);
        fake.fetches.push_back({name, fake.requests.size()});
        if (const auto set = fake.variables.find(name); set != fake.variables.end()) {
            // The value, cut to the room given, as the interpreter copies it.
            const std::string& value = set->second;
            const std::size_t length = std::min(value.size(), request->shvvalue.strlength);
            std::memcpy(request->shvvalue.strptr, value.data(), length);
            request->shvvalue.strlength = length;
            request->shvret = static_cast<UCHAR>(length < value.size() ? RXSHV_TRUNC : RXSHV_OK);
            return request->shvret;
        }
        // Any other is a variable that has no value: its name, cut to the
        // room given.
        const std::size_t length = std::min<std::size_t>(request->shvname.strlength,
                                                         request->shvvalue.strlength);
        std::memcpy(request->shvvalue.strptr, request->shvname.strptr, length);
        request->shvret = static_cast<UCHAR>(
            length < request->shvname.strlength ? RXSHV_NEWV | RXSHV_TRUNC : RXSHV_NEWV);
        return request->shvret;
    }
    fake.requests.push_back({std::string(request->shvname.strptr, request->shvname.strlength),
                             std::string(request->shvvalue.strptr, request->shvvalue.strlength)});
    if (fake.requests.size() == fake.refuseRequest) {
        fake.refused = true;
        request->shvret = RXSHV_BADN;
        return RXSHV_BADN;
    }
    request->shvret = static_cast<UCHAR>(fake.acceptedCode);
    // A shortage of memory or a failed request leaves the value unset, as a
    // refused name does.
    if ((fake.acceptedCode & (RXSHV_MEMFL | RXSHV_BADF)) != 0) {
        fake.refused = true;
    }
    return fake.acceptedCode;
}

PVOID APIENTRY RexxAllocateMemory(ULONG size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) {
        interpreter().allocations.push_back(block);
    }
    return block;
}

APIRET APIENTRY RexxRegisterFunctionDll(PCSZ external, PCSZ library, PCSZ internal) {
    ZU_FUZZ_CHECK(external != nullptr && library != nullptr && internal != nullptr);
    ZU_FUZZ_CHECK(zu::fuzz::isPackageFunction(external));
    ZU_FUZZ_CHECK(std::strcmp(external, internal) == 0);
    ZU_FUZZ_CHECK(std::strcmp(library, zu::modulePath()) == 0);
    ++interpreter().registrations;
    return RXFUNC_OK;
}

APIRET APIENTRY RexxDeregisterFunction(PCSZ name) {
    ZU_FUZZ_CHECK(name != nullptr && zu::fuzz::isPackageFunction(name));
    ++interpreter().deregistrations;
    return RXFUNC_OK;
}
