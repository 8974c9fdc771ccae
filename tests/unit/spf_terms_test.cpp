// The terms of one SPF record tested against an address, on a scripted
// name server: which terms match, which never do, and which questions each
// costs.

#include <gtest/gtest.h>

#include <string>

#include "spf/spf_terms.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"
#include "support/case_name.h"

namespace kalvora::spf {
namespace {

using testing::FakeZone;
using testing::InstalledFakePlatform;

// Runs check_spf_terms against a small scripted name server and checks both the verdict and, where
// a case gives it, the number of datagrams sent. The zone built here is shared by the term tables,
// so changing one record can alter cases in several of them. The parameterised test builds zone
// and platform anew for each TermCase on a fresh thread. The remaining tests cover the rewriting
// of the domain variable, a very long record and the plain address list comparison.
FakeZone spf_zone() {
  FakeZone zone;
  // Two addresses for one name: the "a" cases test the second, so looking at the first answer
  // alone would fail them.
  zone.a("example.org", "192.0.2.10").a("example.org", "192.0.2.11");
  zone.mx("example.org", 10, "mx1.example.org").mx("example.org", 20, "mx2.example.net");
  zone.a("mx1.example.org", "192.0.2.25");
  zone.a("mx2.example.net", "198.51.100.25");
  zone.a("other.example.org", "198.51.100.7");
  // Reverse names: one confirmed by its address records, one that is not,
  // one that shares only the end of a label with mail.example.org.
  zone.ptr("10.2.0.192.in-addr.arpa", "mail.example.org").a("mail.example.org", "192.0.2.10");
  zone.ptr("11.2.0.192.in-addr.arpa", "liar.example.org").a("liar.example.org", "192.0.2.99");
  // This name is confirmed by its address, so a refusal for ptr:mail.example.org can come only
  // from comparing whole labels.
  zone.ptr("12.2.0.192.in-addr.arpa", "webmail.example.org").a("webmail.example.org", "192.0.2.12");
  zone.a("5.2.0.192.bl.example.org", "127.0.0.2");
  return zone;
}

// No real count is negative, so this value can mark a case whose datagrams are not compared.
constexpr int any_count = -1;

struct TermCase {
  const char* record;
  const char* address;
  bool allowed;
  /// Datagrams the check sends, or any_count.
  int datagrams = any_count;
  // Stands after the count, so a case that names its own domain has to give a count or any_count
  // first.
  const char* domain = "example.org";
};

void PrintTo(const TermCase& c, std::ostream* out) {
  *out << '"' << c.record << "\" for " << c.address << " from " << c.domain;
}

class Terms : public ::testing::TestWithParam<TermCase> {};

TEST_P(Terms, AllowTheAddressWhenOneMatches) {
  const TermCase& c = GetParam();
  // With a thread, zone and platform of its own, a case cannot have its datagram count changed by
  // thread-local state from an earlier one.
  testing::on_fresh_thread([&] {
    FakeZone zone = spf_zone();
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.responder = zone.responder();
    // The check takes the domain by reference and may rewrite it, so it gets a copy and the shared
    // case stays unchanged.
    std::string domain = c.domain;
    EXPECT_EQ(check_spf_terms(c.record, c.address, domain), c.allowed);
    if (c.datagrams != any_count) {
      EXPECT_EQ(machine.sent.size(), static_cast<std::size_t>(c.datagrams));
    }
  });
}

// All of these are decided from the record text, hence zero datagrams. A further ":80" or "/8"
// after the prefix does not spoil the term, but an ip4 term without an address matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Terms,
    ::testing::Values(TermCase{"v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.77", true, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/24 -all", "198.51.100.1", false, 0},
                      TermCase{"v=spf1 ip4:192.0.2.1 -all", "192.0.2.1", true, 0},
                      TermCase{"v=spf1 ip4:192.0.2.1 -all", "192.0.2.2", false, 0},
                      TermCase{"v=spf1 ipv4:192.0.2.1 -all", "192.0.2.1", true, 0},
                      TermCase{"v=spf1 IP4:192.0.2.1 -all", "192.0.2.1", true, 0},
                      // "a" with an address is read as "ip4", without a question.
                      TermCase{"v=spf1 a:192.0.2.1 -all", "192.0.2.1", true, 0},
                      TermCase{"v=spf1 a:192.0.2.0/24 -all", "192.0.2.9", true, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/24:80 -all", "192.0.2.9", true, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/24/8 -all", "192.0.2.9", true, 0},
                      TermCase{"v=spf1 ip4: -all", "192.0.2.9", false, 0},
                      TermCase{"v=spf1 ip4 -all", "192.0.2.9", false, 0}),
    kalvora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    PrefixLengths, Terms,
    ::testing::Values(TermCase{"v=spf1 ip4:192.0.2.0/024 -all", "192.0.2.77", true, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/0 -all", "203.0.113.1", true, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/abc -all", "192.0.2.0", false, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/24.5 -all", "192.0.2.77", false, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/+24 -all", "192.0.2.77", false, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/99999 -all", "192.0.2.0", false, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/ -all", "192.0.2.0", false, 0},
                      TermCase{"v=spf1 ip4:192.0.2.0/-24 -all", "192.0.2.0", false, 0},
                      // Above 32 the range is the base address alone.
                      TermCase{"v=spf1 ip4:192.0.2.77/33 -all", "192.0.2.77", true, 0},
                      TermCase{"v=spf1 ip4:192.0.2.77/32767 -all", "192.0.2.77", true, 0},
                      TermCase{"v=spf1 ip4:192.0.2.77/33 -all", "192.0.2.78", false, 0},
                      // A broken prefix costs no question.
                      TermCase{"v=spf1 a/abc -all", "192.0.2.10", false, 0},
                      TermCase{"v=spf1 mx:example.org/2x4 -all", "192.0.2.25", false, 0}),
    kalvora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    HostAddresses, Terms,
    ::testing::Values(TermCase{"v=spf1 a -all", "192.0.2.11", true, 1},
                      TermCase{"v=spf1 a -all", "192.0.2.12", false, 1},
                      TermCase{"v=spf1 a/24 -all", "192.0.2.200", true, 1},
                      TermCase{"v=spf1 a/24 -all", "192.0.3.1", false, 1},
                      TermCase{"v=spf1 a:other.example.org -all", "198.51.100.7", true, 1},
                      TermCase{"v=spf1 a:other.example.org/24 -all", "198.51.100.200", true, 1},
                      TermCase{"v=spf1 a:missing.example.org -all", "198.51.100.7", false, 1},
                      // Compared as text: leading zeros do not match.
                      TermCase{"v=spf1 a -all", "192.0.2.010", false, 1},
                      TermCase{"v=spf1 mx -all", "198.51.100.25", true},
                      TermCase{"v=spf1 mx -all", "192.0.2.25", true},
                      TermCase{"v=spf1 mx -all", "192.0.2.10", false},
                      TermCase{"v=spf1 mx/24 -all", "192.0.2.99", true},
                      TermCase{"v=spf1 mx:example.org -all", "198.51.100.25", true, any_count,
                               "other.example.org"},
                      TermCase{"v=spf1 mx:example.org/16 -all", "198.51.7.7", true, any_count,
                               "other.example.org"},
                      // An e-mail address stands for its domain.
                      TermCase{"v=spf1 a -all", "192.0.2.10", true, 1, "user@example.org"}),
    kalvora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    ReverseNames, Terms,
    ::testing::Values(TermCase{"v=spf1 ptr -all", "192.0.2.10", true, 2},
                      TermCase{"v=spf1 ptr:example.org -all", "192.0.2.10", true, 2, "other.example.org"},
                      TermCase{"v=spf1 ptr:mail.example.org -all", "192.0.2.10", true, 2},
                      TermCase{"v=spf1 ptr:ail.example.org -all", "192.0.2.10", false, 2},
                      // Not confirmed: liar.example.org has another address.
                      TermCase{"v=spf1 ptr -all", "192.0.2.11", false, 2},
                      TermCase{"v=spf1 ptr:mail.example.org -all", "192.0.2.12", false, 2},
                      TermCase{"v=spf1 ptr:example.net -all", "192.0.2.10", false, 2}),
    kalvora::test::PrintedName());

INSTANTIATE_TEST_SUITE_P(
    Exists, Terms,
    ::testing::Values(TermCase{"v=spf1 exists:5.2.0.192.bl.example.org -all", "192.0.2.5", true, 1},
                      TermCase{"v=spf1 exists:6.2.0.192.bl.example.org -all", "192.0.2.5", false, 1},
                      // The address plays no part in it.
                      TermCase{"v=spf1 -exists:5.2.0.192.bl.example.org -all", "203.0.113.9", true, 1},
                      TermCase{"v=spf1 exists -all", "192.0.2.5", false, 0}),
    kalvora::test::PrintedName());

// The result only says whether some term matched, so "-ip4" on its own address gives true and a
// bare "+all" gives false. Repeats are recognised without regard to case: three spellings of
// a:other.example.org cost one datagram. Extra spaces between terms do no harm.
INSTANTIATE_TEST_SUITE_P(
    LegacyRules, Terms,
    ::testing::Values(
        // The qualifier does not change the result, and "all" never matches.
        TermCase{"v=spf1 -ip4:192.0.2.1 +all", "192.0.2.1", true, 0},
        TermCase{"v=spf1 ~a -all", "192.0.2.10", true, 1},
        TermCase{"v=spf1 ?mx -all", "192.0.2.25", true},
        TermCase{"v=spf1 +all", "192.0.2.1", false, 0},
        TermCase{"v=spf1 all", "192.0.2.1", false, 0},
        TermCase{"v=spf1 -all", "192.0.2.1", false, 0},
        TermCase{"", "192.0.2.1", false, 0},
        // Terms the check does not evaluate.
        TermCase{"v=spf1 include:example.org redirect=example.org ip6:2001:db8::1 exp=x -all",
                 "192.0.2.10", false, 0},
        // The first match ends the walk; a repeated term is asked once.
        TermCase{"v=spf1 ip4:192.0.2.1 a:other.example.org mx -all", "192.0.2.1", true, 0},
        TermCase{"v=spf1 a:other.example.org A:OTHER.example.org a:other.example.org -all",
                 "192.0.2.1", false, 1},
        TermCase{"v=spf1   a:other.example.org  ip4:192.0.2.1", "192.0.2.1", true, 1},
        // No address: nothing can match.
        TermCase{"v=spf1 a -all", "", false}),
    kalvora::test::PrintedName());

// The variable is both input and output. It is rewritten even though the record holds only "-all",
// so the change does not depend on a term that uses the domain. The part after the @ is trimmed.
TEST(Terms, AnEmailAddressInTheDomainIsReplacedByItsDomain) {
  testing::on_fresh_thread([] {
    InstalledFakePlatform machine;
    std::string domain = "first.last@ example.org ";
    check_spf_terms("v=spf1 -all", "192.0.2.1", domain);
    EXPECT_EQ(domain, "example.org");
    std::string plain = " example.org";
    check_spf_terms("v=spf1 -all", "192.0.2.1", plain);
    EXPECT_EQ(plain, " example.org") << "a domain without @ stays as it was";
  });
}

TEST(Terms, AHugeRecordOfRepeatedTermsIsWalkedOnce) {
  // Every term but the first is a repeat, and none of them asks again.
  std::string record = "v=spf1";
  for (int i = 0; i < 200000; ++i) record += " a:other.example.org";
  testing::on_fresh_thread([&] {
    FakeZone zone = spf_zone();
    InstalledFakePlatform machine;
    machine.responder = zone.responder();
    std::string domain = "example.org";
    EXPECT_FALSE(check_spf_terms(record, "192.0.2.1", domain));
    EXPECT_EQ(machine.sent.size(), 1u);
  });
}

TEST(AddressList, MatchesAnEntryWithoutRegardToCaseAndSkipsEmptyOnes) {
  EXPECT_TRUE(match_address_list({"192.0.2.1", "192.0.2.2", "192.0.2.2"}, "192.0.2.2"));
  EXPECT_FALSE(match_address_list({"192.0.2.1", "192.0.2.1"}, "192.0.2.10"));
  EXPECT_FALSE(match_address_list({""}, ""));
  EXPECT_FALSE(match_address_list({}, "192.0.2.1"));
  EXPECT_TRUE(match_address_list({"MAIL.example.org"}, "mail.EXAMPLE.org"));
}

}  // namespace
}  // namespace kalvora::spf
