// Caller-ID for E-Mail against the lab: the records published under "_ep."
// names in tests/lab/zones/callerid.example.zone, fetched through Unbound
// (and from NSD directly), checked and turned into verdicts by DNSClass.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lab.h"

namespace kalvora::lab {
namespace {

const std::string own_record =
    "<ep xmlns=http://ms.net/1 testing=true><out><m><a>203.0.113.10</a>"
    "<r>198.51.100.128/25</r><mx/></m></out><in><m><a>198.51.100.1</a></m></in></ep>";

class CallerIdRecords : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { KALVORA_NEEDS_LAB(); }
};

struct RecordCase {
  std::string asked;
  std::string record;
  std::uint64_t datagrams;
};

TEST_P(CallerIdRecords, ComeBackAsLowerCaseTextWithoutQuotes) {
  const RecordCase cases[] = {
      {"callerid.example", own_record, 1},
      {"postmaster@callerid.example", own_record, 1},
      {"postmaster@ callerid.example ", own_record, 1},
      {"_ep.callerid.example", own_record, 1},
      {"mixed.callerid.example",
       "<ep xmlns='http://ms.net/1'><out><m><a>203.0.113.11</a></m></out></ep>", 1},
      // The second string's length byte (19) stays, the third's (15) goes.
      {"split.callerid.example",
       "<ep xmlns='http://ms.net/1'><out><m>\x13<a>203.0.113.12</a></m></out></ep>", 1},
      {"foreign.callerid.example", "", 1},
      {"plain.callerid.example", "", 1},
      {"gone.callerid.example", "", 1},
      // The "_ep" test is case-sensitive: this asks _ep._EP.callerid.example.
      {"_EP.callerid.example", "", 1},
      // "_ep." alone is too short to ask.
      {"", "", 0},
  };
  for (const RecordCase& c : cases) {
    on_thread_using(resolver_named(GetParam()), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      std::string record;
      ExchangeCounters made = counted([&] { record = dns.get_cid_records(c.asked); });
      EXPECT_EQ(record, c.record);
      EXPECT_EQ(questions_asked(made), c.datagrams);
      EXPECT_EQ(made.timeouts, 0u);
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, CallerIdRecords, ::testing::Values("unbound", "nsd"),
                         server_label);

class CallerIdChecks : public ::testing::Test {
 protected:
  void SetUp() override { KALVORA_NEEDS_LAB(); }
};

TEST_F(CallerIdChecks, PublishedRecordAllowsItsOutboundServers) {
  const struct {
    const char* address;
    bool allowed;
  } cases[] = {
      {"203.0.113.10", true},    // <a>
      {"198.51.100.200", true},  // <r>
      {"198.51.100.100", false},
      {"203.0.113.25", true},  // <mx/>: the domain's mail exchanger
      {"198.51.100.1", false},  // inbound only
  };
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    const std::string record = dns.get_cid_records("callerid.example");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.address);
      EXPECT_EQ(dns.check_cid(record, c.address, "callerid.example", ""), c.allowed);
    }
  });
}

const std::string allows_198_51_100_1 = "<ep><out><m><a>198.51.100.1</a></m></out></ep>";
const std::string allows_203_0_113_16 = "<ep><out><m><a>203.0.113.16</a></m></out></ep>";

struct VerdictCase {
  const char* domain;
  const char* address;
  std::string default_cid;
  std::string alt_cid;
  bool verdict;
  std::uint64_t datagrams;
};

TEST_F(CallerIdChecks, VerdictsWithDefaultAndAlternativeRecords) {
  const VerdictCase cases[] = {
      // The record, then its mail exchanger (one MX question and the address
      // of the host, asked once: the repeated last entry is in hand).
      {"callerid.example", "203.0.113.10", "", "", true, 1},
      {"callerid.example", "203.0.113.25", "", "", true, 3},
      {"callerid.example", "198.51.100.1", "", "", false, 3},
      {"callerid.example", "198.51.100.1", "", allows_198_51_100_1, true, 3},
      {"postmaster@callerid.example", "203.0.113.10", "", "", true, 1},
      // No record: the default decides, and without one the verdict is true.
      {"plain.callerid.example", "203.0.113.16", "", "", true, 1},
      {"plain.callerid.example", "203.0.113.16", allows_203_0_113_16, "", true, 1},
      {"plain.callerid.example", "203.0.113.17", allows_203_0_113_16, "", false, 1},
      {"plain.callerid.example", "198.51.100.1", allows_203_0_113_16, allows_198_51_100_1, true,
       1},
      // A record with "{" gives way to the default, even where it would
      // allow the address itself.
      {"macro.callerid.example", "203.0.113.13", "", "", true, 1},
      {"macro.callerid.example", "203.0.113.13", allows_203_0_113_16, "", false, 1},
      {"nomail.callerid.example", "203.0.113.14", "", "", false, 1},
      {"nomail.callerid.example", "198.51.100.1", "", allows_198_51_100_1, true, 1},
      // The chain: its own record and nine references; hop10 is never asked.
      {"chain.callerid.example", "203.0.113.109", "", "", true, 10},
      {"chain.callerid.example", "203.0.113.110", "", "", false, 10},
      // The provider's "<mx/>" means the mail exchangers of the domain under
      // test, not the provider's.
      {"delegated.callerid.example", "203.0.113.30", "", "", true, 4},
      {"delegated.callerid.example", "203.0.113.40", "", "", false, 4},
  };
  for (const VerdictCase& c : cases) {
    on_thread_using(unbound(), [&] {
      SCOPED_TRACE(std::string(c.domain) + " " + c.address);
      DNSClass dns;
      bool verdict = false;
      ExchangeCounters made = counted([&] {
        verdict = dns.eval_cid(c.domain, c.address, c.default_cid, c.alt_cid, "");
      });
      EXPECT_EQ(verdict, c.verdict);
      EXPECT_EQ(questions_asked(made), c.datagrams);
      EXPECT_EQ(made.timeouts, 0u);
    });
  }
}

TEST_F(CallerIdChecks, RepeatedVerdictsComeFromMemoAndRing) {
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    EXPECT_FALSE(dns.eval_cid("chain.callerid.example", "203.0.113.110", "", "", ""));
    EXPECT_TRUE(dns.eval_cid("callerid.example", "203.0.113.10", "", "", ""));
    ExchangeCounters made = counted([&] {
      EXPECT_TRUE(dns.eval_cid("CallerID.Example", "203.0.113.10", "", "", ""));  // memo
      // policy_ring: the verdict stands, and the alternative is not tried.
      EXPECT_FALSE(dns.eval_cid("chain.callerid.example", "203.0.113.110", "",
                                allows_198_51_100_1, ""));
    });
    EXPECT_EQ(questions_asked(made), 0u);
  });
}

}  // namespace
}  // namespace kalvora::lab
