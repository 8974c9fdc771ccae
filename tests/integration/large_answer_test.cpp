// Answers beyond 512 bytes against the lab's servers, from the zone
// large.example: a record set of about 1 KB that one EDNS0 datagram holds,
// and ones of about 2 and 3 KB that only TCP brings whole. Before either, a
// domain that publishes verification strings beside its SPF record had no
// SPF record at all, and every address passed its verdict.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "lab.h"

namespace kalvora::lab {
namespace {

// The resolver's settings with EDNS turned off as well, written into the
// lab's runtime directory. Test programs run in parallel, some with settings
// of their own (the answer cache off): each writes a folder of its own, so
// that none reads another's settings or a file half written.
Resolver without_edns(const Resolver& resolver) {
  std::string folder =
      lab_variable("KALVORA_LAB_DIR") + "/no-edns-" + std::to_string(::getpid());
  ::mkdir(folder.c_str(), 0755);
  std::ifstream base(resolver.settings_dir + "/Veltrane.conf");
  std::ostringstream settings;
  if (base) settings << base.rdbuf() << "\n";
  settings << "DNSUseEDNS=0\n";
  std::ofstream(folder + "/Veltrane.conf") << settings.str();
  return {resolver.resolv_conf, folder};
}

struct LargeCase {
  const char* label;
  bool edns;
  const char* domain;
  const char* record;
  std::uint64_t tcp_retries;
};

class LargeAnswer : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { KALVORA_NEEDS_LAB(); }
};

TEST_P(LargeAnswer, SpfRecordIsFoundBesideKilobytesOfOtherText) {
  const LargeCase cases[] = {
      // One EDNS0 datagram holds about 1 KB; without EDNS it is truncated
      // at 512 bytes and comes over TCP.
      {"medium-edns", true, "medium.large.example", "v=spf1 ip4:198.51.100.0/24 -all", 0},
      {"medium-plain", false, "medium.large.example", "v=spf1 ip4:198.51.100.0/24 -all", 1},
      // 3 KB pass any datagram size.
      {"big-edns", true, "big.large.example", "v=spf1 ip4:192.0.2.0/24 -all", 1},
      {"big-plain", false, "big.large.example", "v=spf1 ip4:192.0.2.0/24 -all", 1},
  };
  for (const LargeCase& c : cases) {
    Resolver resolver = resolver_named(GetParam());
    on_thread_using(c.edns ? resolver : without_edns(resolver), [&] {
      SCOPED_TRACE(c.label);
      DNSClass dns;
      ExchangeCounters before = exchange_counters();
      EXPECT_EQ(dns.get_spf_records(c.domain), c.record);
      ExchangeCounters after = exchange_counters();
      EXPECT_EQ(after.datagrams_sent - before.datagrams_sent, 1u);
      EXPECT_EQ(after.tcp_retries - before.tcp_retries, c.tcp_retries);
      EXPECT_EQ(after.timeouts - before.timeouts, 0u);
      EXPECT_EQ(after.server_failures - before.server_failures, 0u);
    });
  }
}

TEST_P(LargeAnswer, VerdictFollowsTheRecordFoundOverTcp) {
  on_thread_using(resolver_named(GetParam()), [] {
    DNSClass dns;
    EXPECT_TRUE(dns.eval_spf("big.large.example", "192.0.2.7", "", "", ""));
    EXPECT_FALSE(dns.eval_spf("big.large.example", "203.0.113.9", "", "", ""))
        << "a record lost would have let every address pass";
    EXPECT_TRUE(dns.eval_spf("medium.large.example", "198.51.100.7", "", "", ""));
    EXPECT_FALSE(dns.eval_spf("medium.large.example", "203.0.113.9", "", "", ""));
  });
}

TEST_P(LargeAnswer, CallerIdRecordIsFoundBehindOtherText) {
  on_thread_using(resolver_named(GetParam()), [] {
    DNSClass dns;
    EXPECT_EQ(dns.get_cid_records("big.large.example"),
              "<ep xmlns='http://ms.net/1'><out><m><a>192.0.2.1</a></m></out></ep>");
    EXPECT_TRUE(dns.eval_cid("big.large.example", "192.0.2.1", "", "", ""));
    EXPECT_FALSE(dns.eval_cid("big.large.example", "192.0.2.2", "", "", ""));
  });
}

INSTANTIATE_TEST_SUITE_P(Servers, LargeAnswer, ::testing::Values("unbound", "nsd"), server_label);

}  // namespace
}  // namespace kalvora::lab
