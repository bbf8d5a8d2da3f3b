// The five stem functions when the variable pool refuses one variable: the
// tails before it stay set, nothing after it is written (tail 0 included),
// the answer is "8 Error: Error storing stem variable.", the message stays
// even when deletion was asked for, and the mailbox and the message file are
// closed again. The stand-in pool refuses the one name each case picks.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "argument_array.h"
#include "fake_rexx.h"
#include "functions/families.h"
#include "rexx/handler.h"
#include "scratch_dir.h"

namespace {

using test_support::openDescriptorCount;
using test_support::ScratchDir;

const std::string firstMessage = "1000000001.M1P1.host";
const std::string secondMessage = "1000000002.M2P1.host";
const std::string thirdMessage = "1000000003.M3P1.host";
const std::string storingFailed = "8 Error: Error storing stem variable.";

// A Maildir with three messages in new/, numbered in this order.
class SmallMaildir {
public:
    SmallMaildir() {
        test_support::makeMaildir(dir_.path() / "mail");
        static_cast<void>(dir_.write("mail/new/" + firstMessage, "A\r\nB\r\nC\r\n"));
        static_cast<void>(
            dir_.write("mail/new/" + secondMessage, "Subject: x\nFrom: y\nTo: z\n\nbody\n"));
        static_cast<void>(dir_.write("mail/new/" + thirdMessage, "only\n"));
    }

    [[nodiscard]] std::string path() const { return dir_ / "mail"; }
    [[nodiscard]] bool holds(const std::string& uniqueName) const {
        struct stat status {};
        return ::stat((dir_ / ("mail/new/" + uniqueName)).c_str(), &status) == 0;
    }

private:
    ScratchDir dir_;
};

// `{access}` in an argument stands for the Maildir's path.
constexpr const char* access = "{access}";

struct FamilyCase {
    const char* label;
    zu::FamilyFunction family;
    std::vector<std::string> arguments;
    std::vector<std::string> names;  // every set of a full run, in order
    std::string success;
    std::optional<std::string> deletes;  // the message a full run removes
};

std::vector<std::string> tails(const std::string& stem, int count) {
    std::vector<std::string> names;
    for (int tail = 1; tail <= count; ++tail) {
        names.push_back(stem + std::to_string(tail));
    }
    names.push_back(stem + "0");
    return names;
}

const std::vector<FamilyCase>& familyCases() {
    static const std::vector<FamilyCase> cases = {
        {"retrMail", zu::retrMail, {"INBOX", access, "MSG.", "1", "delete"}, tails("MSG.", 4),
         "OK. Mail retrieved.", firstMessage},
        {"uidlRetrMail", zu::uidlRetrMail, {"", access, "msg.OLD", firstMessage, "DELETE"},
         tails("msg.", 4), "OK. Mail retrieved.", firstMessage},
        {"retrHead", zu::retrHead, {"INBOX", access, "HDR.", "2"}, tails("HDR.", 3),
         "OK. Headers retrieved.", std::nullopt},
        {"uidlRetrHead", zu::uidlRetrHead, {"inbox", access, "H.X.Y", secondMessage},
         tails("H.", 3), "OK. Headers retrieved.", std::nullopt},
        {"uidlMail", zu::uidlMail, {"INBOX", access, "IDS."}, tails("IDS.", 3),
         "OK. 3 messages.", std::nullopt},
    };
    return cases;
}

struct Refusal {
    const FamilyCase* call;
    std::size_t refusedAt;  // index into call->names
};

void PrintTo(const Refusal& r, std::ostream* out) {
    *out << r.call->label << " refusing " << r.call->names[r.refusedAt];
}

std::vector<Refusal> everyRefusal() {
    std::vector<Refusal> refusals;
    for (const FamilyCase& call : familyCases()) {
        for (std::size_t at = 0; at < call.names.size(); ++at) {
            refusals.push_back({&call, at});
        }
    }
    return refusals;
}

std::string answerOf(const FamilyCase& call, const SmallMaildir& maildir) {
    std::vector<std::optional<std::string>> values;
    for (const std::string& argument : call.arguments) {
        values.emplace_back(argument == access ? maildir.path() : argument);
    }
    const unit::ArgumentArray array(std::move(values));
    return std::string(call.family(array.arguments()).text());
}

class StemFamilies : public testing::Test {
protected:
    // The process keeps the latest reading of a Maildir, with its new/ and
    // cur/ open, for the calls after it: a count takes that reading first,
    // so that the descriptors a call leaves open show.
    void SetUp() override {
        const unit::ArgumentArray count({"", maildir_.path()});
        ASSERT_EQ(zu::numMail(count.arguments()).text().substr(0, 3), "OK.");
        fake_rexx::reset();
    }
    SmallMaildir maildir_;
};

class StemFamilyRefused : public StemFamilies, public testing::WithParamInterface<Refusal> {};

TEST_P(StemFamilyRefused, StopsAtTheRefusedTailAndKeepsTheMessage) {
    const FamilyCase& call = *GetParam().call;
    const std::size_t refusedAt = GetParam().refusedAt;
    fake_rexx::refuseName(call.names[refusedAt]);
    const std::size_t descriptorsBefore = openDescriptorCount();

    EXPECT_EQ(answerOf(call, maildir_), storingFailed);

    const std::vector<std::string> setBefore(call.names.begin(),
                                             call.names.begin() + static_cast<long>(refusedAt));
    EXPECT_EQ(fake_rexx::acceptedNames(), setBefore);
    EXPECT_EQ(fake_rexx::requests().size(), refusedAt + 1) << "no request after the refused one";
    if (call.deletes) {
        EXPECT_TRUE(maildir_.holds(*call.deletes)) << "removed although storing failed";
    }
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << "mailbox or file left open";
}

INSTANTIATE_TEST_SUITE_P(EveryTail, StemFamilyRefused, testing::ValuesIn(everyRefusal()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             const std::string& name = info.param.call->names[info.param.refusedAt];
                             return std::string(info.param.call->label) + "_tail" +
                                    name.substr(name.rfind('.') + 1);
                         });

// The same calls without a refusal, so the cases above are known to reach
// their tails and their deletion at all.
class StemFamilyComplete : public StemFamilies,
                           public testing::WithParamInterface<const FamilyCase*> {};

TEST_P(StemFamilyComplete, SetsEveryTailThenTailZero) {
    const FamilyCase& call = *GetParam();
    const std::size_t descriptorsBefore = openDescriptorCount();
    EXPECT_EQ(answerOf(call, maildir_), call.success);
    EXPECT_EQ(fake_rexx::acceptedNames(), call.names);
    if (call.deletes) {
        EXPECT_FALSE(maildir_.holds(*call.deletes));
    }
    EXPECT_EQ(openDescriptorCount(), descriptorsBefore);
}

std::vector<const FamilyCase*> everyFamily() {
    std::vector<const FamilyCase*> all;
    for (const FamilyCase& call : familyCases()) {
        all.push_back(&call);
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Families, StemFamilyComplete, testing::ValuesIn(everyFamily()),
                         [](const testing::TestParamInfo<const FamilyCase*>& info) {
                             return std::string(info.param->label);
                         });

TEST_F(StemFamilies, RetrievedLinesAreTheConvertedPieces) {
    const unit::ArgumentArray array({"INBOX", maildir_.path(), "MSG.", "1"});
    EXPECT_EQ(zu::retrMail(array.arguments()).text(), "OK. Mail retrieved.");
    std::vector<std::string> values;
    for (const fake_rexx::PoolRequest& request : fake_rexx::requests()) {
        values.push_back(request.name + "=" + request.value);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"MSG.1=A", "MSG.2=B", "MSG.3=C", "MSG.4=",
                                                "MSG.0=4"}));
    EXPECT_TRUE(maildir_.holds(firstMessage)) << "four arguments never delete";
}

// The stem argument is judged before the mailbox is opened, so a missing
// mailbox does not hide it, and nothing reaches the pool.
struct StemArgumentCase {
    const char* label;
    std::optional<std::string> stem;
    std::string expected;
};

void PrintTo(const StemArgumentCase& c, std::ostream* out) { *out << c.label; }

class StemArgument : public testing::TestWithParam<StemArgumentCase> {
protected:
    void SetUp() override { fake_rexx::reset(); }
};

TEST_P(StemArgument, IsJudgedBeforeTheMailboxIsOpened) {
    const unit::ArgumentArray array({"INBOX", "/nonexistent/zu-unit", GetParam().stem, "1"});
    EXPECT_EQ(zu::retrHead(array.arguments()).text(), GetParam().expected);
    EXPECT_TRUE(fake_rexx::requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rule, StemArgument,
    testing::Values(
        StemArgumentCase{"noPeriod", "MSG", "7 Error: Stem variable not present."},
        StemArgumentCase{"empty", "", "7 Error: Stem variable not present."},
        StemArgumentCase{"leftOut", std::nullopt, "7 Error: Stem variable not present."},
        StemArgumentCase{"nulBeforePeriod", std::string("MS\0G.", 5),
                         "7 Error: Stem variable not present."},
        StemArgumentCase{"periodAt117", std::string(117, 'S') + ".",
                         "10 Error: Argument too long."},
        StemArgumentCase{"periodAt116", std::string(116, 'S') + ".",
                         "2 Error: Cannot open mailbox."}),
    [](const testing::TestParamInfo<StemArgumentCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace
