// PTR_Query and reverse_ip against the lab's reverse zone 2.0.192.in-addr.arpa.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lab.h"

namespace kalvora::lab {
namespace {

struct PtrCase {
  const char* address;
  const char* host;
  std::uint64_t datagrams;
};

TEST(ReverseLookup, HostNameOfAnAddressThroughUnbound) {
  KALVORA_NEEDS_LAB();
  const PtrCase cases[] = {
      {"192.0.2.10", "mail.example.net", 1},
      {"192-0-2-10", "mail.example.net", 1},
      {"192.0.2.40", "averyveryverylonglabelname.anotherverylonglabel.example.net", 1},
      // Two records: the question is asked once more and the last name wins.
      {"192.0.2.20", "host-b.example.net", 2},
      // Delegated by alias: CNAME then PTR, the PTR target wins.
      {"192.0.2.130", "mail.example.org", 2},
      // Delegated by alias to a host name whose last label is not letters:
      // the alias target (with its "/") is left, and refused. An empty
      // result is asked for once more, so that is two rounds of two.
      {"192.0.2.131", "", 4},
      // Too short to be a host name; not registered at all: asked twice.
      {"192.0.2.30", "", 2},
      {"192.0.2.99", "", 2},
      // Not four fields: nothing to ask.
      {"192.0.2", "", 0},
      {"", "", 0},
  };
  for (const PtrCase& c : cases) {
    on_thread_using(unbound(), [&] {
      SCOPED_TRACE(c.address);
      DNSClass dns;
      std::string host;
      ExchangeCounters made = counted([&] { host = dns.PTR_Query(c.address); });
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(questions_asked(made), c.datagrams);
    });
  }
}

TEST(ReverseLookup, AnswerWithAnAuthoritySectionGivesNoName) {
  KALVORA_NEEDS_LAB();
  // NSD, asked directly, puts the zone's NS record into the authority
  // section of every answer; such an answer is asked again and never
  // yields a name by itself, and the empty result is asked for once more.
  on_thread_using(nsd(), [] {
    DNSClass dns;
    std::string host;
    ExchangeCounters made = counted([&] { host = dns.PTR_Query("192.0.2.10"); });
    EXPECT_EQ(host, "");
    EXPECT_EQ(questions_asked(made), 4u);
  });
}

TEST(ReverseLookup, RepeatedAddressesAreAnsweredFromTheObject) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    DNSClass dns;
    ExchangeCounters made = counted([&] {
      EXPECT_EQ(dns.PTR_Query("192.0.2.99"), "");
      EXPECT_EQ(dns.PTR_Query("192.0.2.10"), "mail.example.net");
    });
    EXPECT_EQ(questions_asked(made), 3u);
    // A failed reverse lookup is remembered like a found one.
    made = counted([&] {
      EXPECT_EQ(dns.PTR_Query("192.0.2.99"), "");
      EXPECT_EQ(dns.PTR_Query("192.0.2.10"), "mail.example.net");
      EXPECT_EQ(dns.PTR_Query("192.0.2.10"), "mail.example.net");
    });
    EXPECT_EQ(questions_asked(made), 0u);
  });
}

TEST(ReverseLookup, ReverseIpTurnsTheFourFieldsAround) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.0.2.10", "10.2.0.192"},
      {"192-0-2-10", "10.2.0.192"},
      {"1.2.3.4.5", "4.3.2.1"},
      {"a.b.c.d", "d.c.b.a"},
      {"192.0.2", ""},
      {"localhost", ""},
  };
  kalvora::testing::on_fresh_thread([&] {
    DNSClass dns;
    ExchangeCounters made = counted([&] {
      for (const auto& c : cases) {
        EXPECT_EQ(dns.reverse_ip(c.first), c.second) << c.first;
      }
    });
    EXPECT_EQ(questions_asked(made), 0u);
  });
}

}  // namespace
}  // namespace kalvora::lab
