// DMARC policy discovery against the lab's Unbound and NSD, from the zones
// dmarc.example and policies.example: records at the author domain, at its
// organizational domain, behind CNAMEs, and the outcomes that end
// discovery.

#include <gtest/gtest.h>

#include <string>

#include "dmarc/dmarc_check.h"
#include "lab.h"

namespace kalvora::lab {
namespace {

struct DiscoveryCase {
  const char* from_domain;
  DmarcResult stop;
  const char* policy_domain;
  DmarcPolicy policy;
  DmarcPolicy subdomain_policy;
};

TEST(DmarcLab, PolicyDiscoveryFromRealServers) {
  KALVORA_NEEDS_LAB();
  const DiscoveryCase cases[] = {
      {"dmarc.example", DmarcResult::pass, "dmarc.example", DmarcPolicy::reject, DmarcPolicy::quarantine},
      {"a.b.dmarc.example", DmarcResult::pass, "dmarc.example", DmarcPolicy::reject,
       DmarcPolicy::quarantine},
      {"strict.dmarc.example", DmarcResult::pass, "strict.dmarc.example", DmarcPolicy::reject,
       DmarcPolicy::reject},
      {"alias.dmarc.example", DmarcResult::pass, "alias.dmarc.example", DmarcPolicy::quarantine,
       DmarcPolicy::quarantine},
      {"elsewhere.dmarc.example", DmarcResult::pass, "elsewhere.dmarc.example", DmarcPolicy::reject,
       DmarcPolicy::reject},
      {"notdmarc.dmarc.example", DmarcResult::pass, "dmarc.example", DmarcPolicy::reject,
       DmarcPolicy::quarantine},
      {"split.dmarc.example", DmarcResult::pass, "split.dmarc.example", DmarcPolicy::none,
       DmarcPolicy::none},
      {"twice.dmarc.example", DmarcResult::none, "twice.dmarc.example", DmarcPolicy::none,
       DmarcPolicy::none},
      {"broken.dmarc.example", DmarcResult::permerror, "broken.dmarc.example", DmarcPolicy::none,
       DmarcPolicy::none},
      {"nowhere.example", DmarcResult::none, "", DmarcPolicy::none, DmarcPolicy::none},
  };
  on_thread_using(unbound(), [&] {
    dmarc::ResolverDmarcQuestions questions;
    for (const DiscoveryCase& c : cases) {
      dmarc::PolicyDiscovery found = dmarc::discover_policy(questions, c.from_domain);
      EXPECT_EQ(found.stop, c.stop) << c.from_domain << " (" << found.problem << ")";
      EXPECT_EQ(found.policy_domain, c.policy_domain) << c.from_domain;
      EXPECT_EQ(found.record.policy, c.policy) << c.from_domain;
      EXPECT_EQ(found.record.subdomain_policy, c.subdomain_policy) << c.from_domain;
    }
  });
}

TEST(DmarcLab, AServerThatNeverAnswersIsATemporaryError) {
  KALVORA_NEEDS_LAB();
  on_thread_using(silent(), [&] {
    dmarc::ResolverDmarcQuestions questions;
    dmarc::PolicyDiscovery found = dmarc::discover_policy(questions, "dmarc.example");
    EXPECT_EQ(found.stop, DmarcResult::temperror) << found.problem;
  });
  // Behind Unbound: a delegation to the silent server, with the shortest
  // time-out so that the test does not wait out the default one.
  on_thread_using({unbound().resolv_conf, lab_variable("KALVORA_LAB_SHORT_TIMEOUT_DIR")}, [&] {
    dmarc::ResolverDmarcQuestions questions;
    dmarc::PolicyDiscovery found = dmarc::discover_policy(questions, "x.quiet.dmarc.example");
    EXPECT_EQ(found.stop, DmarcResult::temperror) << found.problem;
  });
}

}  // namespace
}  // namespace kalvora::lab
