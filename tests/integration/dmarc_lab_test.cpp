// DMARC policy discovery against the lab's Unbound and NSD, from the zones
// dmarc.example and policies.example: records at the author domain, at its
// organizational domain, behind CNAMEs, and the outcomes that end
// discovery.

#include <gtest/gtest.h>

#include <string>

#include "dmarc/dmarc_check.h"
#include "kalvora/kalvora_c.h"
#include "lab.h"
#include "resolver/settings.h"

namespace kalvora::lab {
namespace {

// Follows a DMARC check from finding the policy to the field that reports it. The first tests call
// discover_policy directly with questions that go to the lab's servers. The later ones pass whole
// messages to check_message, which joins the author domain's policy with the SPF result and
// decides whether the two domains align. Their messages carry no DKIM signature, so an aligned SPF
// pass is the one way to a DMARC pass. Short time-outs and question counters cover DNS failures
// and caching.
struct DiscoveryCase {
  const char* from_domain;
  // How discovery ended. Here pass means that a usable record was found; it says nothing about a
  // message.
  DmarcResult stop;
  // The name whose record ended discovery. It is empty when no record was met, as for
  // nowhere.example, but set for twice and broken, where discovery stopped at that name.
  const char* policy_domain;
  DmarcPolicy policy;
  // In DMARC this equals the main policy when the record sets no separate one for subdomains, as
  // in the strict row. In dmarc.example the two differ: reject for the domain, quarantine below
  // it.
  DmarcPolicy subdomain_policy;
};

TEST(DmarcLab, PolicyDiscoveryFromRealServers) {
  KALVORA_NEEDS_LAB();
  // The rows differ in whether discovery moves on. A name without a DMARC record, such as a.b or
  // notdmarc, falls back to dmarc.example. The twice and broken names end the search with none and
  // permerror, and must not pick up the parent's reject. The alias and elsewhere rows report the
  // name that was asked, not the one a CNAME leads to.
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
      // Where no record was accepted, the table expects none for both policies, so a failed
      // discovery cannot carry a stricter policy along.
      EXPECT_EQ(found.record.policy, c.policy) << c.from_domain;
      EXPECT_EQ(found.record.subdomain_policy, c.subdomain_policy) << c.from_domain;
    }
  });
}

TEST(DmarcLab, AServerThatNeverAnswersIsATemporaryError) {
  KALVORA_NEEDS_LAB();
  // Asks the silent server directly, so the failure is the client's own time-out; the second half
  // meets the same silence from behind Unbound.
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

namespace kalvora::lab {
namespace {

// The address in From supplies the author domain that DMARC looks up. The empty line ends the
// header, and no signature is added, so DKIM stays at none.
std::string message_from(const std::string& from) {
  return "From: Sender <" + from + ">\r\nTo: b@example.org\r\nSubject: test\r\n\r\nHello.\r\n";
}

struct MessageCase {
  const char* from;
  const char* mail_from;
  DmarcResult result;
  // What the receiver should do with the message, not what the domain publishes: it is none on a
  // pass even where the policy is reject.
  DmarcPolicy disposition;
  bool spf_aligned;
};

TEST(DmarcLab, CheckMessageAlignsTheSpfIdentity) {
  KALVORA_NEEDS_LAB();
  const MessageCase cases[] = {
      {"a@dmarc.example", "bounce@bounce.dmarc.example", DmarcResult::pass, DmarcPolicy::none, true},
      {"a@mail.dmarc.example", "bounce@dmarc.example", DmarcResult::pass, DmarcPolicy::none, true},
      // Strict SPF alignment: a subdomain's pass does not align.
      {"a@strict.dmarc.example", "bounce@bounce.dmarc.example", DmarcResult::fail, DmarcPolicy::reject,
       false},
      {"a@strict.dmarc.example", "bounce@strict.dmarc.example", DmarcResult::pass, DmarcPolicy::none, true},
      // The SPF pass of another organization: the subdomain policy applies.
      {"a@mail.dmarc.example", "a@pass.mta.example", DmarcResult::fail, DmarcPolicy::quarantine, false},
      // The null sender: the HELO identity is aligned.
      {"a@dmarc.example", "", DmarcResult::pass, DmarcPolicy::none, true},
      {"a@nowhere.example", "bounce@dmarc.example", DmarcResult::none, DmarcPolicy::none, false},
  };
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    for (const MessageCase& c : cases) {
      // The client address and HELO name are the same for each row, so the differences come from
      // the two sender domains. The HELO name counts in the row with an empty sender, where it
      // stands in for the MAIL FROM domain.
      MessageAuthentication checked =
          dns.check_message(message_from(c.from), "127.0.0.20", c.mail_from, "mail.dmarc.example");
      EXPECT_EQ(checked.dmarc.result, c.result) << c.from << " " << c.mail_from << " ("
                                                << checked.dmarc.problem << ")";
      EXPECT_EQ(checked.dmarc.disposition, c.disposition) << c.from << " " << c.mail_from;
      EXPECT_EQ(checked.dmarc.spf_aligned, c.spf_aligned) << c.from << " " << c.mail_from;
    }
  });
}

TEST(DmarcLab, TheFieldHoldsAllThreeMethods) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    MessageCheckOptions options;
    // This name becomes the first value of the Authentication-Results field.
    options.authserv_id = "mx.example.org";
    MessageAuthentication checked = dns.check_message(message_from("a@strict.dmarc.example"),
                                                      "127.0.0.20", "bounce@bounce.dmarc.example",
                                                      "mail.dmarc.example", options);
    EXPECT_EQ(checked.spf.result, SpfResult::pass);
    // SPF passes and DMARC still fails, because strict alignment does not accept
    // bounce.dmarc.example for strict.dmarc.example. In the comment, p is the published policy and
    // dis the disposition applied.
    EXPECT_EQ(checked.authentication_results,
              "Authentication-Results: mx.example.org; spf=pass\r\n"
              "\tsmtp.mailfrom=bounce@bounce.dmarc.example; dkim=none; dmarc=fail (p=reject\r\n"
              "\tdis=reject) header.from=strict.dmarc.example");
    // A method that is switched off vanishes from the field altogether, whereas DKIM above was
    // run, found no signature and was written as dkim=none.
    options.dkim = false;
    options.dmarc = false;
    checked = dns.check_message(message_from("a@strict.dmarc.example"), "127.0.0.20",
                                "bounce@bounce.dmarc.example", "mail.dmarc.example", options);
    EXPECT_EQ(checked.authentication_results,
              "Authentication-Results: mx.example.org; spf=pass\r\n"
              "\tsmtp.mailfrom=bounce@bounce.dmarc.example");
    EXPECT_EQ(checked.dmarc.result, DmarcResult::none);
  });
}

TEST(DmarcLab, DnsFailuresAreTemporaryErrorsNeverFailures) {
  KALVORA_NEEDS_LAB();
  on_thread_using({unbound().resolv_conf, lab_variable("KALVORA_LAB_SHORT_TIMEOUT_DIR")}, [&] {
    DNSClass dns;
    // The policy record cannot be had.
    MessageAuthentication unknown_policy =
        dns.check_message(message_from("a@x.quiet.dmarc.example"), "127.0.0.20",
                          "bounce@other.example", "mail.dmarc.example");
    EXPECT_EQ(unknown_policy.dmarc.result, DmarcResult::temperror);
    // The published policy is unknown, so no action may be taken on it; a temporary DNS failure
    // must not lead to a rejection.
    EXPECT_EQ(unknown_policy.dmarc.disposition, DmarcPolicy::none);
    EXPECT_NE(unknown_policy.authentication_results.find("dmarc=temperror"), std::string::npos)
        << unknown_policy.authentication_results;
    // The aligned SPF check cannot be finished.
    MessageAuthentication unknown_spf = dns.check_message(
        message_from("a@spftemp.dmarc.example"), "127.0.0.20", "bounce@spftemp.dmarc.example",
        "mail.dmarc.example");
    EXPECT_EQ(unknown_spf.spf.result, SpfResult::temperror);
    // The SPF domain equals the author domain, so a finished check could have given an aligned
    // pass. Reporting fail would claim more than is known.
    EXPECT_EQ(unknown_spf.dmarc.result, DmarcResult::temperror) << unknown_spf.dmarc.problem;
    EXPECT_EQ(unknown_spf.dmarc.disposition, DmarcPolicy::none);
  });
}

TEST(DmarcLab, AWarmCacheAsksNothingMoreForDmarc) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    std::string message = message_from("a@mail.dmarc.example");
    // Fills the caches; its result is not needed. The counted call below must repeat the same
    // address, sender and HELO name, because the HELO is part of the key under which an SPF
    // verdict is kept.
    dns.check_message(message, "127.0.0.20", "bounce@dmarc.example", "h");
    ExchangeCounters with_dmarc = counted([&] {
      EXPECT_EQ(dns.check_message(message, "127.0.0.20", "bounce@dmarc.example", "h").dmarc.result,
                DmarcResult::pass);
    });
    // The two record questions of DMARC (the subdomain's name, which does
    // not exist, and the organization's) reach the exchange again, but the
    // answer cache holds both answers; without it, each goes to the server.
    EXPECT_EQ(questions_asked(with_dmarc), 2u);
    // A limit of 0 entries turns the answer cache off, and then both questions go out as
    // datagrams.
    EXPECT_EQ(with_dmarc.datagrams_sent, resolver::answer_cache_limits().entries == 0 ? 2u : 0u);
  });
}

TEST(DmarcLab, TheCInterfaceGivesTheThreeVerdictsAndTheField) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [&] {
    kalvora_dns* dns = kalvora_dns_new();
    ASSERT_NE(dns, nullptr);
    std::string message = message_from("a@strict.dmarc.example");
    std::string ip = "127.0.0.20", mail_from = "b@bounce.dmarc.example", helo = "h";
    std::string id = "mx.example.org";
    kalvora_message_authentication* checked =
        kalvora_check_message(dns, message.data(), message.size(), ip.data(), ip.size(),
                              mail_from.data(), mail_from.size(), helo.data(), helo.size(),
                              id.data(), id.size());
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->spf, KALVORA_SPF_PASS);
    EXPECT_EQ(std::string(checked->dkim_name.data), "none");
    EXPECT_EQ(checked->dkim_signatures, 0u);
    EXPECT_EQ(checked->dmarc, KALVORA_DMARC_FAIL);
    EXPECT_EQ(std::string(checked->dmarc_name.data), "fail");
    // Policy and disposition agree here because the message fails; on a pass the disposition would
    // be none while the policy stayed reject.
    EXPECT_EQ(checked->policy, KALVORA_DMARC_POLICY_REJECT);
    EXPECT_EQ(checked->disposition, KALVORA_DMARC_POLICY_REJECT);
    EXPECT_EQ(std::string(checked->from_domain.data), "strict.dmarc.example");
    EXPECT_EQ(std::string(checked->policy_domain.data), "strict.dmarc.example");
    EXPECT_EQ(std::string(checked->authentication_results.data).rfind("Authentication-Results: mx.example.org; spf=pass", 0), 0u);
    kalvora_message_authentication_free(checked);
    // A NULL message with length 1 is refused, though the remaining texts are validly empty. The
    // call below has a valid empty message but no handle, and is refused as well.
    EXPECT_EQ(kalvora_check_message(dns, nullptr, 1, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
              nullptr);
    EXPECT_EQ(kalvora_check_message(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
              nullptr);
    kalvora_dns_free(dns);
  });
}

}  // namespace
}  // namespace kalvora::lab
