// Verdicts under a CacheOnlyScope: what the caches hold decides as a normal
// evaluation would, without a datagram; what they miss is neither sent nor
// kept by any level (memo, ring, no-answer list, verdict cache, answer
// cache), so that the next normal evaluation asks and gives the true
// verdict. The refusal is no DNS failure in the counters.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "kalvora/cache_only.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "kalvora/spf_result.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/zone_runner.h"
#include "text/text_rules.h"

namespace kalvora {
namespace {

using testing::FakeZone;
using testing::with_zone;

const std::string client = "192.0.2.1";
const std::string client_reverse = "1.2.0.192.in-addr.arpa";

// The zone every case asks: SPF records of each shape, Caller-ID records,
// a block list and an allow list that list the client.
void fill_zone(FakeZone& zone) {
  zone.txt("example.com", {"v=spf1 include:_spf.example.net mx a:out.example.com -all"})
      .txt("_spf.example.net", {"v=spf1 ip4:198.51.100.0/24 -all"})
      .mx("example.com", 10, "mx.example.com")
      .a("mx.example.com", "192.0.2.20")
      .a("out.example.com", client)
      .txt("ptr.example.com", {"v=spf1 ptr:example.com -all"})
      .ptr(client_reverse, "mail.example.com")
      .a("mail.example.com", client)
      .txt("exists.example.com", {"v=spf1 exists:%{i}.ok.example.com -all"})
      .a("192.0.2.1.ok.example.com", "127.0.0.2")
      .txt("redirect.example.com", {"v=spf1 redirect=_spf.example.net"})
      .txt("_ep.example.org", {"<ep xmlns=http://ms.net/1><out><m><a>192.0.2.1</a></m></out></ep>"})
      .a("1.2.0.192.bl.test", "127.0.0.2")
      .a("1.2.0.192.wl.test", "127.0.0.3");
}

std::string rfc_verdict(DNSClass& dns, const std::string& sender) {
  return std::string(spf_result_name(dns.check_mail_from(client, sender, "helo.example.com").result));
}

std::string legacy_verdict(DNSClass& dns, const std::string& domain) {
  return dns.eval_spf(domain, client, "", "", "") ? "true" : "false";
}

struct CacheOnlyCase {
  const char* label;
  std::function<std::string(DNSClass&)> ask;
  std::string verdict;
};

void PrintTo(const CacheOnlyCase& c, std::ostream* out) { *out << c.label; }

class CacheOnly : public ::testing::TestWithParam<CacheOnlyCase> {};

// Cold under the scope: nothing is sent and the scope says so. Then the
// normal evaluation asks and is right, and afterwards the scope gives the
// same verdict without a datagram: from the object's memos, and from the
// thread's answer cache for a fresh object. With the answer cache off, only
// the memos and rings stand between the questions and the network.
TEST_P(CacheOnly, DecidesFromTheCachesOrSendsNothing) {
  const CacheOnlyCase& c = GetParam();
  for (bool answer_cache : {true, false}) {
    SCOPED_TRACE(answer_cache ? "answer cache on" : "answer cache off");
    FakeZone zone;
    fill_zone(zone);
    with_zone(zone, [&](testing::FakePlatform& machine) {
      if (answer_cache) machine.settings.erase("Veltrane/DNSCacheEntries");
      machine.hosts["relay.example.net"] = {{198, 51, 100, 7}};
      DNSClass dns;
      const ExchangeCounters before = exchange_counters();
      {
        CacheOnlyScope scope;
        c.ask(dns);
        EXPECT_TRUE(scope.network_needed());
      }
      EXPECT_TRUE(machine.sent.empty());
      EXPECT_TRUE(machine.host_lookup_timeouts.empty()) << "the system resolver was asked";
      const ExchangeCounters refused = exchange_counters();
      EXPECT_EQ(refused.failed_questions, before.failed_questions);
      EXPECT_EQ(refused.timeouts, before.timeouts);
      EXPECT_EQ(refused.datagrams_sent, before.datagrams_sent);

      EXPECT_EQ(c.ask(dns), c.verdict) << "the normal evaluation after the refusal";
      EXPECT_EQ(exchange_counters().failed_questions, before.failed_questions);
      const std::size_t sent = machine.sent.size();
      const std::size_t looked_up = machine.host_lookup_timeouts.size();
      {
        CacheOnlyScope scope;
        EXPECT_EQ(c.ask(dns), c.verdict) << "from the object's caches";
        EXPECT_FALSE(scope.network_needed());
      }
      if (answer_cache) {
        DNSClass fresh;
        CacheOnlyScope scope;
        EXPECT_EQ(c.ask(fresh), c.verdict) << "from the answer cache";
        EXPECT_FALSE(scope.network_needed());
      }
      EXPECT_EQ(machine.sent.size(), sent);
      EXPECT_EQ(machine.host_lookup_timeouts.size(), looked_up);
    });
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, CacheOnly,
    ::testing::Values(
        CacheOnlyCase{"rfc_pass_through_a_term",
                      [](DNSClass& dns) { return rfc_verdict(dns, "user@example.com"); }, "pass"},
        CacheOnlyCase{"rfc_fail_after_redirect",
                      [](DNSClass& dns) { return rfc_verdict(dns, "user@redirect.example.com"); },
                      "fail"},
        CacheOnlyCase{"rfc_pass_through_ptr",
                      [](DNSClass& dns) { return rfc_verdict(dns, "user@ptr.example.com"); }, "pass"},
        CacheOnlyCase{"rfc_pass_through_exists_macro",
                      [](DNSClass& dns) { return rfc_verdict(dns, "user@exists.example.com"); },
                      "pass"},
        CacheOnlyCase{"rfc_none_without_record",
                      [](DNSClass& dns) { return rfc_verdict(dns, "user@nothing.example.com"); },
                      "none"},
        CacheOnlyCase{"legacy_pass_through_a_term",
                      [](DNSClass& dns) { return legacy_verdict(dns, "example.com"); }, "true"},
        CacheOnlyCase{"legacy_pass_through_ptr",
                      [](DNSClass& dns) { return legacy_verdict(dns, "ptr.example.com"); }, "true"},
        CacheOnlyCase{"legacy_fail",
                      [](DNSClass& dns) { return legacy_verdict(dns, "redirect.example.com"); },
                      "false"},
        CacheOnlyCase{"callerid_pass",
                      [](DNSClass& dns) {
                        return std::string(dns.eval_cid("example.org", client, "", "", "") ? "true" : "false");
                      },
                      "true"},
        CacheOnlyCase{"block_list_listed",
                      [](DNSClass& dns) {
                        std::string host = client;
                        return dns.lookup_rbl(host, "bl.test");
                      },
                      "127.0.0.2"},
        CacheOnlyCase{"allow_list_listed",
                      [](DNSClass& dns) {
                        std::string host = client;
                        return dns.lookup_rwl(host, "wl.test");
                      },
                      "127.0.0.3"},
        // The no-answer list would keep a refused lookup as "no address".
        CacheOnlyCase{"addresses_of_a_host",
                      [](DNSClass& dns) {
                        return text::join_with_commas(dns.get_a_records("mx.example.com"));
                      },
                      "192.0.2.20,192.0.2.20"},
        CacheOnlyCase{"best_mail_exchanger",
                      [](DNSClass& dns) { return dns.MX_Query("example.com"); }, "mx.example.com"},
        CacheOnlyCase{"reverse_name",
                      [](DNSClass& dns) { return dns.PTR_Query(client); }, "mail.example.com"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The system resolver keeps nothing of ours: under the scope GetIPAddress
// is refused every time, its memo keeps nothing, and the next normal call
// asks the resolver.
TEST(CacheOnlyHostAddress, TheSystemResolverIsNeverAsked) {
  FakeZone zone;
  with_zone(zone, [&](testing::FakePlatform& machine) {
    machine.hosts["relay.example.net"] = {{198, 51, 100, 7}};
    DNSClass dns;
    std::string serrmsg;
    {
      CacheOnlyScope scope;
      EXPECT_EQ(dns.GetIPAddress("relay.example.net", serrmsg), "");
      EXPECT_TRUE(scope.network_needed());
    }
    EXPECT_TRUE(machine.host_lookup_timeouts.empty());
    EXPECT_EQ(exchange_counters().failed_questions, 0u);
    EXPECT_EQ(dns.GetIPAddress("relay.example.net", serrmsg), "198.51.100.7");
    EXPECT_EQ(machine.host_lookup_timeouts.size(), 1u);
    CacheOnlyScope scope;
    EXPECT_EQ(dns.GetIPAddress("relay.example.net", serrmsg), "198.51.100.7") << "from the memo";
    EXPECT_FALSE(scope.network_needed());
  });
}

// Part of an evaluation is warm, part is not: the verdict made with the
// refusal is kept nowhere, whichever level would have kept it.
TEST(CacheOnlyPartlyWarm, AVerdictWithARefusalIsKeptNowhere) {
  FakeZone zone;
  fill_zone(zone);
  with_zone(zone, [&](testing::FakePlatform& machine) {
    machine.settings.erase("Veltrane/DNSCacheEntries");
    DNSClass dns;
    EXPECT_EQ(dns.get_spf_records("example.com"), "v=spf1 include:_spf.example.net mx a:out.example.com -all");
    const std::size_t sent = machine.sent.size();
    {
      CacheOnlyScope scope;
      EXPECT_EQ(rfc_verdict(dns, "user@example.com"), "temperror");
      EXPECT_EQ(legacy_verdict(dns, "example.com"), "false");
      EXPECT_TRUE(scope.network_needed());
    }
    EXPECT_EQ(machine.sent.size(), sent);
    EXPECT_EQ(rfc_verdict(dns, "user@example.com"), "pass");
    EXPECT_EQ(legacy_verdict(dns, "example.com"), "true");
    EXPECT_GT(zone.asked("_spf.example.net", FakeZone::type_txt), 0);
  });
}

// After its first refusal a scope answers nothing, not even what the cache
// holds: the work is done again elsewhere. A scope begun afterwards, or an
// inner one, starts afresh; what an inner one is refused, the outer sees.
TEST(CacheOnlyNesting, ARefusalEndsTheScopesWorkAndReachesTheOuterOnes) {
  FakeZone zone;
  fill_zone(zone);
  with_zone(zone, [&](testing::FakePlatform& machine) {
    machine.settings.erase("Veltrane/DNSCacheEntries");
    DNSClass warm;
    EXPECT_EQ(text::join_with_commas(warm.get_a_records("mx.example.com")), "192.0.2.20,192.0.2.20");
    auto addresses = [] {
      DNSClass dns;
      return text::join_with_commas(dns.get_a_records("mx.example.com"));
    };
    const std::size_t sent = machine.sent.size();
    {
      CacheOnlyScope outer;
      {
        CacheOnlyScope inner;
        EXPECT_EQ(addresses(), "192.0.2.20,192.0.2.20");
        EXPECT_FALSE(inner.network_needed());
        DNSClass cold;
        EXPECT_EQ(cold.get_spf_records("cold.example.com"), "");
        EXPECT_TRUE(inner.network_needed());
        const std::uint64_t hits = exchange_counters().cache_hits;
        EXPECT_EQ(addresses(), "") << "after the refusal";
        EXPECT_EQ(exchange_counters().cache_hits, hits);
      }
      EXPECT_TRUE(outer.network_needed());
      CacheOnlyScope again;
      EXPECT_EQ(addresses(), "192.0.2.20,192.0.2.20");
      EXPECT_FALSE(again.network_needed());
    }
    EXPECT_EQ(machine.sent.size(), sent);
    EXPECT_EQ(addresses(), "192.0.2.20,192.0.2.20") << "outside every scope";
  });
}

}  // namespace
}  // namespace kalvora
