// The full SPF verdict on scripted records: includes, redirects, the
// default and alternative policies, the memo and the policy ring, and the
// bounds that hold against records that loop or multiply.

#include <gtest/gtest.h>

#include <string>

#include "component/policy_cache.h"
#include "spf/spf_macros.h"
#include "spf/spf_policy.h"
#include "spf/spf_record.h"
#include "spf_fake_questions.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"

namespace kalvora::spf {
namespace {

using testing::FakeQuestions;

// One object's policy caches with its scripted questions; the checks of
// these records need no name server, and none is there.
class Verdicts : public ::testing::Test {
 protected:
  bool eval(const std::string& domain, const std::string& address,
            const std::string& default_spf = "", const std::string& alt_spf = "",
            const std::string& action = "") {
    return component::spf_verdict(questions, {memo, ring, component::spf_policy_kind}, domain,
                                  address, default_spf, alt_spf, action);
  }

  kalvora::testing::InstalledFakePlatform machine;
  FakeQuestions questions;
  component::PolicyMemo memo;
  component::PolicyRing ring;
};

TEST_F(Verdicts, TheRecordDecides) {
  questions.records["example.org"] = "v=spf1 ip4:192.0.2.0/24 -all";
  EXPECT_TRUE(eval("example.org", "192.0.2.5"));
  EXPECT_FALSE(eval("example.org", "198.51.100.5"));
}

TEST_F(Verdicts, ADomainWithoutARecordIsDecidedByTheDefaultPolicy) {
  EXPECT_TRUE(eval("none.example.org", "192.0.2.5"));
  EXPECT_TRUE(eval("none.example.org", "192.0.2.6", "v=spf1 ip4:192.0.2.6 -all"));
  EXPECT_FALSE(eval("none.example.org", "192.0.2.7", "v=spf1 ip4:192.0.2.6 -all"));
}

TEST_F(Verdicts, ARecordWithAnUnsupportedMacroIsDecidedByTheDefaultPolicy) {
  questions.records["example.org"] = "v=spf1 exists:%{c}.example.org -all";
  EXPECT_TRUE(eval("example.org", "192.0.2.5"));
  EXPECT_FALSE(eval("example.org", "192.0.2.6", "v=spf1 ip4:198.51.100.1 -all"));
  EXPECT_EQ(questions.checks.back().spfstring, "v=spf1 ip4:198.51.100.1 -all");
}

TEST_F(Verdicts, TheAddressMacrosAreExpandedBeforeTheCheck) {
  questions.records["example.org"] = "v=spf1 exists:%{ir}.%{l}.bl.example.org -all";
  eval("user@example.org", "192.0.2.5");
  ASSERT_EQ(questions.checks.size(), 1u);
  EXPECT_EQ(questions.checks[0].spfstring, "v=spf1 exists:5.2.0.192.user.bl.example.org -all");
}

TEST_F(Verdicts, IncludesAreReplacedByTheTermsOfTheIncludedRecord) {
  questions.records["example.org"] = "v=spf1 include:example.net -all";
  questions.records["example.net"] = "v=spf1 ip4:198.51.100.0/24 -all";
  EXPECT_TRUE(eval("example.org", "198.51.100.9"));
  EXPECT_EQ(questions.checks[0].spfstring, "v=spf1 ip4:198.51.100.0/24 -all");
}

TEST_F(Verdicts, IncludesReachFourLevelsDeep) {
  for (int level = 0; level < 5; ++level) {
    questions.records["l" + std::to_string(level) + ".example"] =
        "v=spf1 ip4:192.0.2." + std::to_string(level) + " include:l" + std::to_string(level + 1) +
        ".example -all";
  }
  EXPECT_TRUE(eval("l0.example", "192.0.2.4"));
  EXPECT_FALSE(eval("l0.example", "192.0.2.5")) << "the fifth level is not expanded";
  EXPECT_NE(questions.checks.back().spfstring.find("include:l5.example"), std::string::npos);
}

TEST_F(Verdicts, AnIncludeLoopStopsAfterFourLevels) {
  questions.records["a.example"] = "v=spf1 include:b.example -all";
  questions.records["b.example"] = "v=spf1 include:a.example -all";
  EXPECT_FALSE(eval("a.example", "192.0.2.1"));
  EXPECT_EQ(questions.record_questions.size(), 5u) << "the record and one include per level";
}

TEST_F(Verdicts, ARedirectIsFollowedWhenTheRecordDidNotAllow) {
  questions.records["example.org"] = "v=spf1 ip4:192.0.2.1 redirect=example.net -all";
  questions.records["example.net"] = "v=spf1 ip4:198.51.100.0/24 -all";
  EXPECT_TRUE(eval("example.org", "198.51.100.9"));
  EXPECT_EQ(questions.checks.size(), 2u);
  EXPECT_FALSE(eval("example.org", "203.0.113.9"));
  EXPECT_TRUE(eval("example.org", "192.0.2.1"));
  EXPECT_EQ(questions.checks.size(), 5u) << "no redirect once the record allowed";
}

TEST_F(Verdicts, ARedirectedRecordIsCheckedAsItsRetrievalGivesIt) {
  questions.records["example.org"] = "v=spf1 redirect=example.net -all";
  questions.records["example.net"] = "v=spf1 include:example.com exists:%{i}.example.net -all";
  eval("example.org", "192.0.2.1");
  EXPECT_EQ(questions.checks.back().spfstring,
            "v=spf1 include:example.com exists:%{i}.example.net -all");
}

TEST_F(Verdicts, TwoDomainsThatRedirectToEachOtherStopAfterFiveHops) {
  questions.records["a.example"] = "v=spf1 redirect=b.example -all";
  questions.records["b.example"] = "v=spf1 redirect=a.example -all";
  EXPECT_FALSE(eval("a.example", "192.0.2.1"));
  EXPECT_EQ(questions.checks.size(), 6u);
  EXPECT_EQ(questions.record_questions.size(), 6u);
}

TEST_F(Verdicts, TheAlternativePolicyIsTriedWhenNothingElseAllowed) {
  questions.records["example.org"] = "v=spf1 ip4:192.0.2.0/24 -all";
  const std::string alternative = "v=spf1 ip4:203.0.113.7 -all";
  EXPECT_TRUE(eval("example.org", "203.0.113.7", "", alternative));
  EXPECT_EQ(questions.checks.back().spfstring, alternative);
  EXPECT_FALSE(eval("example.org", "203.0.113.8", "", alternative));
  std::size_t checks = questions.checks.size();
  EXPECT_TRUE(eval("example.org", "192.0.2.8", "", alternative));
  EXPECT_EQ(questions.checks.size(), checks + 1) << "not tried after the record allowed";
}

TEST_F(Verdicts, NoPolicyAtAllAcceptsWithoutTheAlternative) {
  EXPECT_TRUE(eval("none.example.org", "192.0.2.1", "", "v=spf1 -all"));
  EXPECT_TRUE(questions.checks.empty());
}

TEST_F(Verdicts, AnEmptyDomainOrAddressIsAcceptedAndRemembered) {
  EXPECT_TRUE(eval("", "192.0.2.1"));
  EXPECT_TRUE(eval("example.org", ""));
  EXPECT_TRUE(questions.record_questions.empty());
  EXPECT_EQ(ring.write_counter(), 2);
  EXPECT_EQ(ring.slot(0).kind, component::spf_policy_kind);
  EXPECT_TRUE(ring.slot(1).verdict);
}

TEST_F(Verdicts, TheFreshMemoAnswersABlankQuestionWithFalse) {
  // A legacy of the memo: it starts as the decision False for an empty
  // domain and address.
  EXPECT_FALSE(eval("", ""));
  EXPECT_TRUE(eval("example.org", ""));
  EXPECT_TRUE(eval("", ""));
}

TEST_F(Verdicts, TheMemoAnswersTheSameDomainInAnyCase) {
  questions.records["example.org"] = "v=spf1 ip4:192.0.2.0/24 -all";
  EXPECT_FALSE(eval("example.org", "198.51.100.5"));
  questions.records["example.org"] = "v=spf1 ip4:198.51.100.0/24 -all";
  EXPECT_FALSE(eval("EXAMPLE.org", "198.51.100.5"));
  EXPECT_EQ(questions.record_questions.size(), 1u);
  EXPECT_EQ(ring.write_counter(), 1) << "a memo answer is not written again";
}

TEST_F(Verdicts, TheRingAnswersEarlierQuestionsExactly) {
  questions.records["example.org"] = "v=spf1 ip4:192.0.2.0/24 -all";
  EXPECT_TRUE(eval("example.org", "192.0.2.5"));
  EXPECT_FALSE(eval("example.org", "198.51.100.5"));
  questions.records["example.org"] = "v=spf1 -all";
  EXPECT_TRUE(eval("example.org", "192.0.2.5")) << "from the ring";
  EXPECT_EQ(questions.record_questions.size(), 2u);
  EXPECT_EQ(ring.write_counter(), 2) << "a ring answer is not written again";
  EXPECT_TRUE(eval("other.example", "192.0.2.5"));
  EXPECT_FALSE(eval("Example.org", "192.0.2.5")) << "the ring compares letter case";
}

TEST_F(Verdicts, TheRingHoldsOnlyItsOwnKind) {
  ring.write({"example.org", "192.0.2.5", component::cid_policy_kind, true});
  questions.records["example.org"] = "v=spf1 -all";
  EXPECT_FALSE(eval("example.org", "192.0.2.5"));
}

TEST_F(Verdicts, EveryCheckGetsTheSendersTextAndTheAction) {
  questions.records["example.org"] = "v=spf1 redirect=example.net -all";
  questions.records["example.net"] = "v=spf1 redirect=example.com -all";
  questions.records["example.com"] = "v=spf1 -all";
  EXPECT_FALSE(eval("user@example.org", "192.0.2.1", "", "v=spf1 -all", "quarantine"));
  ASSERT_EQ(questions.checks.size(), 4u);
  EXPECT_EQ(questions.record_questions.front(), "user@example.org");
  EXPECT_EQ(questions.checks[0].domain, "user@example.org");
  // The first check put the domain alone into the variable, and the first
  // redirect was checked with it before the saved text went back.
  EXPECT_EQ(questions.checks[1].domain, "example.org");
  EXPECT_EQ(questions.checks[2].domain, "user@example.org");
  for (const auto& check : questions.checks) EXPECT_EQ(check.action, "quarantine");
}

TEST(Redirects, FollowTheModifierToTheNamedRecord) {
  struct Case {
    const char* record;
    const char* result;
    const char* asked;
  } cases[] = {
      {"v=spf1 redirect=example.org -all", "v=spf1 a -all", "example.org"},
      {"v=spf1 redirect=  example.org   -all", "v=spf1 a -all", "example.org"},
      {"v=spf1 redirect=none.example.org -all", "", "none.example.org"},
      // The modifier is found where the lower-cased text has it first.
      {"v=spf1 REDIRECT=example.org redirect=none.example.org", "v=spf1 a -all", "example.org"},
      // Left alone: no modifier, a macro, a brace.
      {"v=spf1 -all", "v=spf1 -all", nullptr},
      {"v=spf1 REDIRECT=example.org", "v=spf1 REDIRECT=example.org", nullptr},
      {"v=spf1 redirect=%{d}.example.org", "v=spf1 redirect=%{d}.example.org", nullptr},
      {"v=spf1 redirect=example.org }", "v=spf1 redirect=example.org }", nullptr},
  };
  for (const Case& c : cases) {
    FakeQuestions questions;
    questions.records["example.org"] = "v=spf1 a -all";
    EXPECT_EQ(get_redirect(questions, c.record), c.result) << c.record;
    if (c.asked) {
      EXPECT_EQ(questions.record_questions, std::vector<std::string>{c.asked}) << c.record;
    } else {
      EXPECT_TRUE(questions.record_questions.empty()) << c.record;
    }
  }
}

TEST(Includes, ExpandOneLevel) {
  struct Case {
    const char* record;
    const char* expanded;
  } cases[] = {
      {"v=spf1 include:example.net -all", "v=spf1 ip4:198.51.100.0/24 mx -all"},
      // The qualifier goes with the term.
      {"v=spf1 -include:example.net -all", "v=spf1 ip4:198.51.100.0/24 mx -all"},
      {"v=spf1 include:example.net:extra -all", "v=spf1 ip4:198.51.100.0/24 mx -all"},
      // The included record's tag and "all" terms are dropped, whatever
      // its qualifier.
      {"v=spf1 include:softfail.example ip4:192.0.2.1", "v=spf1 a ip4:192.0.2.1"},
      {"v=spf1 include:bare-all.example -all", "v=spf1 a -all"},
      // Nothing to include: an empty part is left.
      {"v=spf1 include:none.example -all", "v=spf1  -all"},
      {"v=spf1 include -all", "v=spf1 include -all"},
      {"  v=spf1 a -all  ", "v=spf1 a -all"},
      // The included record's own includes wait for the next level.
      {"include:nested.example", "include:example.net"},
  };
  for (const Case& c : cases) {
    FakeQuestions questions;
    questions.records["example.net"] = "v=spf1 ip4:198.51.100.0/24 mx ~all";
    questions.records["softfail.example"] = "v=spf1 a ~all";
    questions.records["bare-all.example"] = "v=spf1 a all";
    questions.records["nested.example"] = "v=spf1 include:example.net -all";
    EXPECT_EQ(expand_includes(questions, c.record), c.expanded) << c.record;
  }
}

struct LimitCase {
  const char* label;
  std::size_t length;
  bool expanded;
};

// An include and a macro grow the text up to the same limit: a result of
// exactly max_policy_text_length bytes is built, one a byte longer is not.
TEST(TextLimit, IncludesAndMacrosStopAtTheSameLength) {
  const LimitCase cases[] = {
      {"at the limit", max_policy_text_length, true},
      {"one past it", max_policy_text_length + 1, false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string head = "v=spf1 ";
    // "v=spf1 include:big.example" becomes "v=spf1 " and the terms.
    std::string terms = "a:" + std::string(c.length - head.size() - 2, 'x');
    FakeQuestions questions;
    questions.records["big.example"] = "v=spf1 " + terms + " -all";
    std::string included = expand_includes(questions, head + "include:big.example");
    EXPECT_EQ(included, c.expanded ? head + terms : head + "include:big.example");

    // "v=spf1 a:%{d}" becomes "v=spf1 a:" and the domain.
    std::string domain(c.length - head.size() - 2, 'y');
    std::string expanded = expand_macros(questions, "", domain, "", head + "a:%{d}");
    EXPECT_EQ(expanded, c.expanded ? head + "a:" + domain : head + "a:%{d}");
  }
}

TEST(Includes, RecordsThatMultiplyStopAtTheTextLimit) {
  // Each record includes a hundred domains, each of which publishes the
  // same record: unbounded, four levels would be 10^8 include terms, and
  // the terms that ask would stand there as often.
  FakeQuestions questions;
  std::string record = "v=spf1 a mx ptr";
  for (int i = 0; i < 100; ++i) record += " include:n" + std::to_string(i) + ".example";
  record += " -all";
  for (int i = 0; i < 100; ++i) questions.records["n" + std::to_string(i) + ".example"] = record;
  questions.records["example.org"] = record;

  kalvora::testing::on_fresh_thread([&] {
    kalvora::testing::InstalledFakePlatform machine;
    EXPECT_FALSE(eval_spf(questions, "example.org", "192.0.2.1", "", "", ""));
    ASSERT_EQ(questions.checks.size(), 1u);
    EXPECT_LE(questions.checks[0].spfstring.size(), max_policy_text_length);
    // Every question counts, whatever it asks: the records, the reverse
    // names of the macros and the datagrams of the check. Each term that
    // asks is asked once however often it stands in the text (nothing
    // answers here, so "mx" and "ptr" ask nothing more), and include terms
    // are never asked by the check.
    EXPECT_LT(questions.record_questions.size(), 100u);
    EXPECT_TRUE(questions.ptr_questions.empty());
    ASSERT_EQ(machine.sent.size(), 3u);
    EXPECT_EQ(kalvora::testing::question_name(machine.sent[0]), "example.org");
  });
}

}  // namespace
}  // namespace kalvora::spf
