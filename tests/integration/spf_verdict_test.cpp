// SPF records and verdicts against the lab's Unbound, from the zones
// spf.example and 100.51.198.in-addr.arpa.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lab.h"
#include "support/case_name.h"

namespace kalvora::lab {
namespace {

// One lookup and the text expected from it. The domain may be a whole e-mail address, and an empty
// record means that no SPF text is expected.
struct RecordCase {
  const char* domain;
  const char* record;
};

// Checks the record text alone, before any address is judged. The postmaster row shows the local
// part dropped for the lookup, while the alice row shows it still filling a macro in the record.
// The redir row keeps its redirect= term as text, since following it is left to get_redirect,
// tested next.
TEST(SpfRecords, PublishedRecordsComeBackNormalised) {
  KALVORA_NEEDS_LAB();
  const RecordCase cases[] = {
      {"ip4.spf.example", "v=spf1 ip4:192.0.2.0/24 -all"},
      {"postmaster@ip4.spf.example", "v=spf1 ip4:192.0.2.0/24 -all"},
      {"senderid.spf.example", "v=spf1 ip4:192.0.2.0/24 -all"},
      {"multi.spf.example", "v=spf1 ip4:192.0.2.0/24 -all"},
      {"split.spf.example", "v=spf1 ip4:192.0.2.0/24 ip4:198.51.100.0/24 -all"},
      {"splitend.spf.example", "v=spf1 ip4:192.0.2.0/24 -all"},
      {"redir.spf.example", "v=spf1 ip4:203.0.113.1 redirect=ip4.spf.example -all"},
      {"alice@local.spf.example", "v=spf1 exists:alice.users.spf.example -all"},
      {"none.spf.example", ""},
      {"missing.spf.example", ""},
  };
  for (const RecordCase& c : cases) {
    on_thread_using(unbound(), [&] {
      DNSClass dns;
      EXPECT_EQ(dns.get_spf_records(c.domain), c.record) << c.domain;
    });
  }
}

// The target's record takes the place of the whole text handed in, its -all included, instead of
// being merged into it.
TEST(SpfRecords, RedirectGivesTheNamedRecord) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    DNSClass dns;
    EXPECT_EQ(dns.get_redirect("v=spf1 redirect=ip4.spf.example -all"),
              "v=spf1 ip4:192.0.2.0/24 -all");
    // A target without a record gives an empty text, not the record that pointed to it. That
    // differs from the next case, where a record with no redirect comes back unchanged.
    EXPECT_EQ(dns.get_redirect("v=spf1 redirect=none.spf.example -all"), "");
    EXPECT_EQ(dns.get_redirect("v=spf1 -all"), "v=spf1 -all");
  });
}

// One eval_spf call and its expected verdict. Rows that need no policy leave out the last two
// members, which then stay empty.
struct VerdictCase {
  const char* domain;
  const char* address;
  bool allowed;
  // Decides where the domain yields no verdict of its own, because it has no record or one with an
  // unsupported macro.
  const char* default_spf = "";
  // A second chance after the domain's own record has refused the address.
  const char* alt_spf = "";
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.domain << " for " << c.address;
  // An empty policy is left out, so a plain row's name holds just the domain and the address.
  if (*c.default_spf) *out << ", default \"" << c.default_spf << '"';
  if (*c.alt_spf) *out << ", alternative \"" << c.alt_spf << '"';
}

// The instantiations run as Ranges/SpfVerdict and so on. The plain TESTs further down share the
// suite's base name but do not use this fixture.
class SpfVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(SpfVerdict, OfAFreshObject) {
  KALVORA_NEEDS_LAB();
  const VerdictCase& c = GetParam();
  on_thread_using(unbound(), [&] {
    // A new object for each row, so that no memo filled by an earlier row can supply the verdict.
    DNSClass dns;
    EXPECT_EQ(dns.eval_spf(c.domain, c.address, c.default_spf, c.alt_spf, "reject"), c.allowed);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, SpfVerdict,
    ::testing::Values(VerdictCase{"ip4.spf.example", "192.0.2.5", true},
                      VerdictCase{"ip4.spf.example", "198.51.100.5", false},
                      VerdictCase{"user@ip4.spf.example", "192.0.2.77", true},
                      VerdictCase{"senderid.spf.example", "192.0.2.77", true},
                      VerdictCase{"split.spf.example", "198.51.100.77", true},
                      VerdictCase{"splitend.spf.example", "198.51.100.77", false}),
    kalvora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    HostAddresses, SpfVerdict,
    ::testing::Values(VerdictCase{"a.spf.example", "198.51.100.11", true},
                      VerdictCase{"a.spf.example", "198.51.100.12", false},
                      VerdictCase{"a24.spf.example", "198.51.100.254", true},
                      VerdictCase{"a24.spf.example", "198.51.101.1", false},
                      VerdictCase{"aname.spf.example", "203.0.113.5", true},
                      VerdictCase{"aname.spf.example", "203.0.113.6", false},
                      VerdictCase{"anamenet.spf.example", "203.0.113.14", true},
                      VerdictCase{"anamenet.spf.example", "203.0.113.16", false},
                      VerdictCase{"aaddress.spf.example", "203.0.113.100", true},
                      VerdictCase{"aaddress.spf.example", "203.0.113.5", false},
                      VerdictCase{"mx.spf.example", "198.51.100.25", true},
                      VerdictCase{"mx.spf.example", "203.0.113.25", true},
                      VerdictCase{"mx.spf.example", "198.51.100.26", false},
                      VerdictCase{"mx24.spf.example", "198.51.100.200", true},
                      VerdictCase{"mx24.spf.example", "203.0.113.25", false},
                      VerdictCase{"mxname.spf.example", "203.0.113.25", true},
                      VerdictCase{"mxnamenet.spf.example", "203.0.113.30", true},
                      VerdictCase{"mxnamenet.spf.example", "203.0.113.40", false}),
    kalvora::test::PrintedName());

// The last two rows use the same address and get opposite verdicts, so the name given in the
// record must be compared with the reverse name; having a confirmed reverse name is not enough.
INSTANTIATE_TEST_SUITE_P(
    ReverseNames, SpfVerdict,
    ::testing::Values(VerdictCase{"ptr.spf.example", "198.51.100.10", true},
                      // The reverse name is not confirmed by its address.
                      VerdictCase{"ptr.spf.example", "198.51.100.11", false},
                      VerdictCase{"ptr.spf.example", "198.51.100.12", false},
                      VerdictCase{"ptrnamed.spf.example", "198.51.100.10", true},
                      VerdictCase{"ptrother.spf.example", "198.51.100.10", false}),
    kalvora::test::PrintedName());

// Pairs differ in just the part a macro stands for: the address for exists and pmacro, the local
// part for alice and bob. A macro expanded to a constant would give both rows of a pair the same
// verdict.
INSTANTIATE_TEST_SUITE_P(
    Macros, SpfVerdict,
    ::testing::Values(VerdictCase{"exists.spf.example", "198.51.100.10", true},
                      VerdictCase{"exists.spf.example", "198.51.100.11", false},
                      VerdictCase{"alice@local.spf.example", "203.0.113.1", true},
                      VerdictCase{"bob@local.spf.example", "203.0.113.1", false},
                      VerdictCase{"pmacro.spf.example", "198.51.100.10", true},
                      VerdictCase{"pmacro.spf.example", "198.51.100.12", false},
                      // An unsupported macro leaves the decision to the
                      // default policy.
                      VerdictCase{"unknown.spf.example", "203.0.113.1", true},
                      VerdictCase{"unknown.spf.example", "203.0.113.1", false, "v=spf1 ip4:192.0.2.1 -all"},
                      VerdictCase{"unknown.spf.example", "192.0.2.1", true, "v=spf1 ip4:192.0.2.1 -all"}),
    kalvora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    IncludesAndRedirects, SpfVerdict,
    ::testing::Values(VerdictCase{"inc0.spf.example", "203.0.113.100", true},
                      VerdictCase{"inc0.spf.example", "203.0.113.103", true},
                      VerdictCase{"inc0.spf.example", "203.0.113.104", true},
                      // The fifth level is never expanded.
                      VerdictCase{"inc0.spf.example", "203.0.113.105", false},
                      VerdictCase{"loopa.spf.example", "203.0.113.1", false},
                      VerdictCase{"incnone.spf.example", "203.0.113.9", true},
                      VerdictCase{"redir.spf.example", "192.0.2.9", true},
                      VerdictCase{"redir.spf.example", "203.0.113.1", true},
                      VerdictCase{"redir.spf.example", "203.0.113.2", false},
                      VerdictCase{"pinga.spf.example", "203.0.113.1", false}),
    kalvora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    Policies, SpfVerdict,
    ::testing::Values(VerdictCase{"none.spf.example", "203.0.113.1", true},
                      VerdictCase{"missing.spf.example", "203.0.113.1", true},
                      VerdictCase{"none.spf.example", "198.51.100.200", true, "v=spf1 a -all"},
                      VerdictCase{"none.spf.example", "198.51.100.201", false, "v=spf1 a -all"},
                      VerdictCase{"ip4.spf.example", "203.0.113.7", true, "", "v=spf1 ip4:203.0.113.7 -all"},
                      VerdictCase{"ip4.spf.example", "203.0.113.8", false, "", "v=spf1 ip4:203.0.113.7 -all"},
                      VerdictCase{"", "203.0.113.7", true}, VerdictCase{"ip4.spf.example", "", true}),
    kalvora::test::PrintedName());

TEST(SpfVerdict, LoopsEndWithinABoundedNumberOfQuestions) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    DNSClass dns;
    ExchangeCounters made = counted([&] {
      EXPECT_FALSE(dns.eval_spf("loopa.spf.example", "203.0.113.1", "", "", ""));
      EXPECT_FALSE(dns.eval_spf("pinga.spf.example", "203.0.113.1", "", "", ""));
    });
    // One record and four includes; one record and five redirects. The
    // memos of the object and its workers answer some of them again.
    EXPECT_LE(questions_asked(made), 11u);
    // The upper bound would also hold if lookups had gone unanswered, so a low count is accepted
    // only without timeouts.
    EXPECT_EQ(made.timeouts, 0u);
  });
}

TEST(SpfVerdict, RepeatedQuestionsAreAnsweredWithoutADatagram) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    DNSClass dns;
    // These two calls fill the caches and must stay outside the counted block, or their own
    // questions would spoil the expected zero.
    EXPECT_TRUE(dns.eval_spf("a.spf.example", "198.51.100.10", "", "", ""));
    EXPECT_FALSE(dns.eval_spf("mx.spf.example", "198.51.100.10", "", "", ""));
    ExchangeCounters made = counted([&] {
      // The memo, in another letter case, then the policy ring.
      EXPECT_FALSE(dns.eval_spf("MX.spf.example", "198.51.100.10", "", "", ""));
      EXPECT_TRUE(dns.eval_spf("a.spf.example", "198.51.100.10", "", "", ""));
      EXPECT_FALSE(dns.eval_spf("mx.spf.example", "198.51.100.10", "", "", ""));
    });
    EXPECT_EQ(questions_asked(made), 0u);
  });
}

// A domain-spec may end in a dot; the term then means the name without it.
// Other empty labels make a name that is never asked, and so never matches.
TEST(SpfVerdict, DottedDomainSpecsMatchLikeTheUndottedOnes) {
  KALVORA_NEEDS_LAB();
  const struct {
    const char* record;
    bool allowed;
    // Expected datagrams for the row: one when the name is asked, none when an empty label rules
    // it out and -all decides.
    std::uint64_t datagrams;
  } cases[] = {
      {"v=spf1 a:a.spf.example -all", true, 1},
      {"v=spf1 a:a.spf.example. -all", true, 1},
      {"v=spf1 a:a.spf.example.. -all", false, 0},
      {"v=spf1 a:a..spf.example -all", false, 0},
  };
  for (const auto& c : cases) {
    on_thread_using(unbound(), [&] {
      // GoogleTest keeps traces per thread, so this has to stand inside the callback that makes
      // the checks.
      SCOPED_TRACE(c.record);
      // The first two rows ask for the same name and each expects one datagram; an object shared
      // between them could answer the second from its memo.
      DNSClass dns;
      std::string domain = "spf.example";
      std::string action;
      bool allowed = false;
      ExchangeCounters made =
          counted([&] { allowed = dns.check_spf(c.record, "198.51.100.10", domain, action); });
      EXPECT_EQ(allowed, c.allowed);
      EXPECT_EQ(made.datagrams_sent, c.datagrams);
    });
  }
}

// check_spf puts the domain of an e-mail address into the variable it is
// handed; eval_spf must still see the sender's whole text on every step, or
// the local-part macros and the caches would mix senders up.
TEST(SpfVerdict, EachSenderKeepsItsLocalPartThroughTheChecks) {
  KALVORA_NEEDS_LAB();
  const VerdictCase cases[] = {
      {"alice@local.spf.example", "203.0.113.1", true},
      {"bob@local.spf.example", "203.0.113.1", false},
      // Again, from the policy ring: keyed by the sender, not its domain.
      {"alice@local.spf.example", "203.0.113.1", true},
      {"bob@local.spf.example", "203.0.113.1", false},
      {"user@ip4.spf.example", "192.0.2.1", true},
  };
  on_thread_using(unbound(), [&] {
    // One object serves all the rows here, because the repeated senders must meet the entries left
    // by the first round. If the key were the bare domain, bob would receive alice's verdict.
    DNSClass dns;
    for (const VerdictCase& c : cases) {
      SCOPED_TRACE(c.domain);
      EXPECT_EQ(dns.eval_spf(c.domain, c.address, "", "", ""), c.allowed);
    }
    // Needs to be a variable, since check_spf writes the bare domain back into it.
    std::string sender = "user@a.spf.example";
    EXPECT_TRUE(dns.check_spf("v=spf1 a -all", "198.51.100.10", sender, ""));
    EXPECT_EQ(sender, "a.spf.example");
  });
}

}  // namespace
}  // namespace kalvora::lab
