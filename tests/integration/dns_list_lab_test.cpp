// lookup_rbl and lookup_rwl against DNS lists served by rbldnsd (the lists
// of tests/lab/lists), reached through Unbound as a mail server reaches
// them, and asked of rbldnsd directly.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lab.h"

namespace kalvora::lab {
namespace {

constexpr const char* block_list = "bl.lists.example";
constexpr const char* allow_list = "wl.lists.example";

class DnsLists : public ::testing::Test {
 protected:
  void SetUp() override { KALVORA_NEEDS_LAB(); }
};

struct ListCase {
  std::string remotehost;
  const char* zone;
  std::string answer;
  std::string remotehost_after;
};

const ListCase list_cases[] = {
    {"192.0.2.66", block_list, "127.0.0.2", "192.0.2.66"},
    {"192.0.2.1", block_list, "", "192.0.2.1"},
    // In two sets of the list: two addresses, of which the first counts.
    {"192.0.2.67", block_list, "127.0.0.2", "192.0.2.67"},
    // Listed as part of a network.
    {"198.51.100.9", block_list, "127.0.0.2", "198.51.100.9"},
    // Only the first four fields are used.
    {"192.0.2.66.7", block_list, "127.0.0.2", "192.0.2.66.7"},
    {"192.0.2.1", allow_list, "127.0.10.1", "192.0.2.1"},
    {"203.0.113.77", allow_list, "127.0.10.1", "203.0.113.77"},
    {"192.0.2.66", allow_list, "", "192.0.2.66"},
    {"192.0.2.66", "nolist.example", "", "192.0.2.66"},
};

TEST_F(DnsLists, ListedAndUnlistedAddressesThroughUnbound) {
  for (const ListCase& c : list_cases) {
    for (bool block : {true, false}) {
      on_thread_using(unbound(), [&] {
        SCOPED_TRACE(c.remotehost + " " + c.zone + (block ? " rbl" : " rwl"));
        DNSClass dns;
        std::string remotehost = c.remotehost;
        std::string answer;
        ExchangeCounters made = counted([&] {
          answer = block ? dns.lookup_rbl(remotehost, c.zone) : dns.lookup_rwl(remotehost, c.zone);
        });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(remotehost, c.remotehost_after);
        EXPECT_EQ(questions_asked(made), 1u);
        EXPECT_EQ(made.timeouts, 0u);
      });
    }
  }
}

TEST_F(DnsLists, AskedOfRbldnsdDirectly) {
  const Resolver rbldnsd{lab_variable("KALVORA_LAB_RBLDNSD_RESOLV_CONF"),
                         lab_variable("KALVORA_LAB_SETTINGS_DIR")};
  for (const ListCase& c : list_cases) {
    on_thread_using(rbldnsd, [&] {
      SCOPED_TRACE(c.remotehost + " " + c.zone);
      DNSClass dns;
      std::string remotehost = c.remotehost;
      ExchangeCounters made =
          counted([&] { EXPECT_EQ(dns.lookup_rbl(remotehost, c.zone), c.answer); });
      EXPECT_EQ(made.timeouts, 0u);
    });
  }
}

TEST_F(DnsLists, HostNamesAreReplacedByTheirFirstAddress) {
  const ListCase cases[] = {
      {"listed.relays.example", block_list, "127.0.0.2", "192.0.2.66"},
      {"clean.relays.example", block_list, "", "192.0.2.1"},
      {"clean.relays.example", allow_list, "127.0.10.1", "192.0.2.1"},
      {"multi.relays.example", block_list, "127.0.0.2", "192.0.2.67"},
      // Without an address of its own the host is not looked up in the list.
      {"noaddress.relays.example", block_list, "", ""},
      {"gone.relays.example", block_list, "", ""},
  };
  for (const ListCase& c : cases) {
    on_thread_using(unbound(), [&] {
      SCOPED_TRACE(c.remotehost + " " + c.zone);
      DNSClass dns;
      std::string remotehost = c.remotehost;
      ExchangeCounters made =
          counted([&] { EXPECT_EQ(dns.lookup_rbl(remotehost, c.zone), c.answer); });
      EXPECT_EQ(remotehost, c.remotehost_after);
      EXPECT_EQ(questions_asked(made), c.remotehost_after.empty() ? 1u : 2u);
      // The same host name again misses the memo, which holds the address.
      std::string again = c.remotehost;
      EXPECT_EQ(dns.lookup_rbl(again, c.zone), c.answer);
    });
  }
}

TEST_F(DnsLists, AllowListAnswerComesFromTheRingAfterTheBlockList) {
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    std::string host = "192.0.2.66";
    EXPECT_EQ(dns.lookup_rbl(host, block_list), "127.0.0.2");
    ExchangeCounters made =
        counted([&] { EXPECT_EQ(dns.lookup_rwl(host, block_list), "127.0.0.2"); });
    EXPECT_EQ(questions_asked(made), 0u);
  });
}

}  // namespace
}  // namespace kalvora::lab
