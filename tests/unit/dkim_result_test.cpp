/*
 * Checks how a DKIM result is spelled and how the results of several signatures reduce to one. The
 * first table pins each name. In the second, with_results turns a row of results into a
 * verification, whose overall result and has_temperror() are then compared with what the row
 * expects.
 */
#include <gtest/gtest.h>

#include "kalvora/dkim.h"

namespace kalvora {
namespace {

TEST(DkimResultName, EveryResultHasItsRfc8601Name) {
  const std::pair<DkimResult, std::string_view> cases[] = {
      {DkimResult::none, "none"},         {DkimResult::pass, "pass"},
      {DkimResult::fail, "fail"},         {DkimResult::neutral, "neutral"},
      {DkimResult::policy, "policy"},     {DkimResult::temperror, "temperror"},
      {DkimResult::permerror, "permerror"},
  };
  for (const auto& [result, name] : cases) EXPECT_EQ(dkim_result_name(result), name);
}

DkimVerification with_results(std::initializer_list<DkimResult> results) {
  DkimVerification verification;
  for (DkimResult result : results) {
    DkimSignatureResult signature;
    signature.result = result;
    verification.signatures.push_back(signature);
  }
  return verification;
}

TEST(OverallDkimResult, PassWinsAndATemporaryErrorIsNeverHiddenBehindAFailure) {
  struct Case {
    std::initializer_list<DkimResult> signatures;
    DkimResult overall;
  };
  // The rows pin a ranking by neighbouring pairs: temperror outranks fail, fail outranks
  // permerror, and permerror outranks neutral. Pass is pinned against fail, and an empty list
  // gives none.
  const Case cases[] = {
      {{}, DkimResult::none},
      {{DkimResult::fail, DkimResult::pass}, DkimResult::pass},
      {{DkimResult::fail, DkimResult::temperror}, DkimResult::temperror},
      {{DkimResult::permerror, DkimResult::fail}, DkimResult::fail},
      {{DkimResult::neutral, DkimResult::permerror}, DkimResult::permerror},
      {{DkimResult::neutral}, DkimResult::neutral},
  };
  for (const Case& c : cases) {
    DkimVerification verification = with_results(c.signatures);
    EXPECT_EQ(overall_dkim_result(verification), c.overall);
    EXPECT_EQ(verification.has_temperror(), c.overall == DkimResult::temperror);
  }
}

}  // namespace
}  // namespace kalvora
