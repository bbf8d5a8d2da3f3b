// Memory running out at any point of a call: the call answers what its
// function answers for an unforeseen failure (or its success answer, when
// the call did not need the memory after all), never the answer of a
// failure it did not meet: an open that did not fail (2), a message that is
// there (5), a deletion that did not fail (6). And no change that was made
// is reported as not made.
//
// This executable replaces the global operator new with one that fails once
// a given number of allocations is used up, and links a stand-in for the
// interpreter that takes no memory from it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <stdexcept>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "argument_array.h"
#include "package/function_table.h"
#include "rexx/handler.h"
#include "rexx/rexx.h"
#include "scratch_dir.h"

namespace {

// Allocations left before operator new throws; negative: no limit. Atomic,
// since a call may allocate on a helper thread too.
std::atomic<long> allocationsLeft = -1;

}  // namespace

void* operator new(std::size_t size) {
    for (long left = allocationsLeft.load(); left >= 0;) {
        if (left == 0) {
            throw std::bad_alloc();
        }
        if (allocationsLeft.compare_exchange_weak(left, left - 1)) {
            break;
        }
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

constexpr const char* first = "1700000001.M1P1.test";
constexpr const char* second = "1700000002.M1P1.test";

}  // namespace

// The interpreter, as far as the package asks it, without allocating. A
// fetch finds the stem X. listing both messages, the first twice.
APIRET APIENTRY RexxVariablePool(PSHVBLOCK block) {
    if (block == nullptr || block->shvcode != RXSHV_SYFET) {
        return RXSHV_OK;
    }
    const std::string_view name(block->shvname.strptr, block->shvname.strlength);
    const std::array<std::pair<std::string_view, std::string_view>, 4> stem{
        {{"X.0", "3"}, {"X.1", first}, {"X.2", second}, {"X.3", first}}};
    for (const auto& [tail, value] : stem) {
        if (name == tail && value.size() <= block->shvvaluelen) {
            std::memcpy(block->shvvalue.strptr, value.data(), value.size());
            block->shvvalue.strlength = value.size();
            return RXSHV_OK;
        }
    }
    return RXSHV_NEWV;
}
PVOID APIENTRY RexxAllocateMemory(ULONG size) { return std::malloc(size); }
APIRET APIENTRY RexxRegisterFunctionDll(PCSZ, PCSZ, PCSZ) { return 0; }
APIRET APIENTRY RexxDeregisterFunction(PCSZ) { return 0; }

namespace {

namespace fs = std::filesystem;

struct MemoryCase {
    const char* function;
    // The arguments after the mailbox name and the access value; "{box}"
    // stands for the scratch directory.
    std::vector<std::string> rest;
    const char* success;
    // The message file whose presence tells whether the call's change was
    // made: gone after a deletion or a move (when given).
    const char* changed = nullptr;
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.function; }

void makeMailbox(const fs::path& root) {
    test_support::makeMaildir(root / "Maildir");
    test_support::makeMaildir(root / "Maildir/.Archive");
    test_support::writeFile(root / "Maildir/new" / first, "Subject: one\n\nfirst\n");
    test_support::writeFile(root / "Maildir/cur" / (std::string(second) + ":2,S"),
                            "Subject: two\n\nsecond\n");
    test_support::writeFile(root / "mail.eml", "Subject: three\n\nthird\n");
}

std::string withBox(std::string text, const fs::path& root) {
    const std::string mark = "{box}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
        text.replace(at, mark.size(), root.string());
    }
    return text;
}

class OutOfMemory : public testing::TestWithParam<MemoryCase> {};

// Takes no memory: it is called while allocations are rationed.
const zu::FunctionEntry& entryNamed(std::string_view name) {
    for (const zu::FunctionEntry& entry : zu::functionTable) {
        if (name == entry.name) {
            return entry;
        }
    }
    throw std::invalid_argument(std::string(name));
}

struct Outcome {
    std::string answer;
    bool ranOut;
};

// One call with at most `limit` allocations, on a fresh mailbox in `root`.
Outcome callWithin(long limit, const MemoryCase& c, const fs::path& root) {
    makeMailbox(root);
    std::vector<std::optional<std::string>> values{"", (root / "Maildir").string()};
    for (const std::string& value : c.rest) {
        values.emplace_back(withBox(value, root));
    }
    unit::ArgumentArray arguments(values);
    std::array<char, 256> text{};
    RXSTRING result{static_cast<ULONG>(text.size()), text.data()};
    allocationsLeft = limit;
    static_cast<void>(zu::runHandler(entryNamed(c.function), arguments.argc(), arguments.argv(),
                                     &result));
    const bool ranOut = allocationsLeft == 0;
    allocationsLeft = -1;
    return {std::string(result.strptr, result.strlength), ranOut};
}

// Every allocation of the call, in turn, is the one that fails.
TEST_P(OutOfMemory, AnswersTheUnforeseenFailureAndReportsNoChangeAsUnmade) {
    const MemoryCase& c = GetParam();
    const std::string unforeseen(zu::textOf(entryNamed(c.function).internalFailure));
    constexpr long mostAllocations = 100000;
    long limit = 0;
    for (; limit < mostAllocations; ++limit) {
        test_support::ScratchDir scratch;
        const Outcome outcome = callWithin(limit, c, scratch.path());
        if (!outcome.ranOut) {
            EXPECT_EQ(outcome.answer, c.success) << "with memory enough";
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(limit) + " failed");
        if (outcome.answer == c.success) {
            continue;  // the failed allocation was not needed
        }
        EXPECT_EQ(outcome.answer, unforeseen);
        if (c.changed != nullptr) {
            EXPECT_TRUE(fs::exists(scratch.path() / "Maildir" / c.changed))
                << "answered " << outcome.answer << " after the change was made";
        }
    }
    EXPECT_LT(limit, mostAllocations);
    EXPECT_GT(limit, 0) << "the call took no memory at all";
}

INSTANTIATE_TEST_SUITE_P(
    Functions, OutOfMemory,
    testing::Values(
        MemoryCase{"ZuNumMail", {}, "OK. 2 messages."},
        MemoryCase{"ZuUidlMail", {"U."}, "OK. 2 messages."},
        MemoryCase{"ZuRetrSize", {"2"}, "21"},
        MemoryCase{"ZuUidlRetrSize", {second}, "21"},
        MemoryCase{"ZuRetrHead", {"H.", "1"}, "OK. Headers retrieved."},
        MemoryCase{"ZuUidlRetrMail", {"M.", first, "delete"}, "OK. Mail retrieved.",
                   "new/1700000001.M1P1.test"},
        MemoryCase{"ZuRetrMailFile", {"{box}/copy.eml", "2", "delete"}, "OK. Mail retrieved.",
                   "cur/1700000002.M1P1.test:2,S"},
        MemoryCase{"ZuStoreMail", {"{box}/mail.eml"}, "OK. Mail stored."},
        MemoryCase{"ZuDeleMail", {"1"}, "OK. Mail deleted.", "new/1700000001.M1P1.test"},
        MemoryCase{"ZuExpungeMail", {"X."}, "OK. 2 messages deleted.", "new/1700000001.M1P1.test"},
        MemoryCase{"ZuUidlMoveMail", {second, "Archive"}, "OK. Mail moved.",
                   "cur/1700000002.M1P1.test:2,S"},
        MemoryCase{"ZuFlagMail", {"1", "FS"}, "OK. Flags set.", "new/1700000001.M1P1.test"},
        MemoryCase{"ZuListMail", {"L."}, "OK. 2 messages."},
        MemoryCase{"ZuCreateMailbox", {}, "OK. Mailbox exists."},
        MemoryCase{"ZuRetrFields", {"F.", "1", "Subject From"}, "OK. Fields retrieved."},
        MemoryCase{"ZuUidlRetrFields", {"F.", second, "subject"}, "OK. Fields retrieved."},
        MemoryCase{"ZuListFields", {"L.", "Subject X-None"}, "OK. 2 messages."}),
    [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.function); });

}  // namespace
