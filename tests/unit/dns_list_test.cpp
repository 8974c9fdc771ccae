// DNS block-list and allow-list lookups: the list question built from the
// reversed address, host names replaced by their first address in the
// caller's variable, and the shared list_ring of DNSClass and its workers.

#include <gtest/gtest.h>

#include <string>

#include "support/zone_runner.h"
#include "component/dns_class_state.h"
#include "kalvora/dns_class.h"
#include "netutil/dns_lists.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"

namespace kalvora {
namespace {

using detail::DNSClassAccess;
using testing::FakeZone;
using testing::with_zone;

constexpr auto A = FakeZone::type_a;

FakeZone list_zone() {
  FakeZone zone;
  zone.a("10.2.0.192.bl.example", "127.0.0.2");
  zone.a("11.2.0.192.bl.example", "127.0.0.4").a("11.2.0.192.bl.example", "127.0.0.10");
  zone.a("relay.example.net", "192.0.2.10").a("relay.example.net", "192.0.2.99");
  zone.mx("mxonly.example.net", 10, "relay.example.net");
  return zone;
}

struct ListCase {
  std::string remotehost;
  std::string answer;
  std::string remotehost_after;
  std::string list_question;  // "" when none is asked
};

TEST(ListLookup, AsksTheReversedAddressUnderTheZone) {
  const ListCase cases[] = {
      {"192.0.2.10", "127.0.0.2", "192.0.2.10", "10.2.0.192.bl.example"},
      {"192.0.2.12", "", "192.0.2.12", "12.2.0.192.bl.example"},
      // Only the first address of an entry with several.
      {"192.0.2.11", "127.0.0.4", "192.0.2.11", "11.2.0.192.bl.example"},
      // Fields after the fourth are ignored.
      {"192.0.2.10.7", "127.0.0.2", "192.0.2.10.7", "10.2.0.192.bl.example"},
      // A host name is replaced by its first address.
      {"relay.example.net", "127.0.0.2", "192.0.2.10", "10.2.0.192.bl.example"},
      // A host name without an address empties the caller's variable.
      {"mxonly.example.net", "", "", ""},
      {"gone.example.net", "", "", ""},
      // A dotted quad inside text that splits into other pieces at "-"
      // gives no reversed name: nothing is asked.
      {"192.0.2.10-x", "", "192.0.2.10-x", ""},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.remotehost);
    FakeZone zone = list_zone();
    with_zone(zone, [&](auto& machine) {
      std::string remotehost = c.remotehost;
      EXPECT_EQ(netutil::lookup_dns_list(remotehost, "bl.example"), c.answer);
      EXPECT_EQ(remotehost, c.remotehost_after);
      bool list_asked = false;
      for (const auto& query : machine.sent) {
        std::string name = testing::question_name(query);
        if (name.ends_with(".bl.example")) {
          EXPECT_EQ(name, c.list_question);
          list_asked = true;
        }
      }
      EXPECT_EQ(list_asked, !c.list_question.empty());
    });
  }
}

TEST(ListLookup, AllowListAndBlockListGiveTheSameAnswer) {
  FakeZone zone = list_zone();
  with_zone(zone, [&](auto&) {
    DNSClass first;
    DNSClass second;
    std::string block = "192.0.2.11";
    std::string allow = "192.0.2.11";
    EXPECT_EQ(first.lookup_rbl(block, "bl.example"), "127.0.0.4");
    EXPECT_EQ(second.lookup_rwl(allow, "bl.example"), "127.0.0.4");
  });
}

TEST(ListQuestions, AllowListIsAnsweredFromTheRingAfterTheBlockList) {
  FakeZone zone = list_zone();
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    std::string host = "192.0.2.10";
    EXPECT_EQ(dns.lookup_rbl(host, "bl.example"), "127.0.0.2");
    std::size_t sent = machine.sent.size();
    EXPECT_EQ(dns.lookup_rwl(host, "bl.example"), "127.0.0.2");
    EXPECT_EQ(machine.sent.size(), sent);
    const auto& state = DNSClassAccess::state(dns);
    EXPECT_EQ(state.workers[1].caches().memos.lookup_rwl.key[0], "") << "no worker was asked";
    EXPECT_EQ(state.memos.lookup_rwl.key[0], "192.0.2.10");
    EXPECT_EQ(state.list_ring.write_counter(), 1) << "a ring answer is not written again";
  });
}

TEST(ListQuestions, WorkerAnswersTheOtherListFromItsOwnRing) {
  FakeZone zone = list_zone();
  with_zone(zone, [&](auto& machine) {
    component::interndns worker;
    std::string host = "192.0.2.10";
    EXPECT_EQ(worker.lookup_rbl(host, "bl.example"), "127.0.0.2");
    std::size_t sent = machine.sent.size();
    EXPECT_EQ(worker.lookup_rwl(host, "bl.example"), "127.0.0.2");
    EXPECT_EQ(machine.sent.size(), sent);
    EXPECT_EQ(worker.caches().list_ring.write_counter(), 1);
  });
}

TEST(ListQuestions, HostNameReachesTheCallerAndKeysMemoAndRing) {
  FakeZone zone = list_zone();
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    std::string host = "relay.example.net";
    EXPECT_EQ(dns.lookup_rbl(host, "bl.example"), "127.0.0.2");
    EXPECT_EQ(host, "192.0.2.10");
    const auto& state = DNSClassAccess::state(dns);
    EXPECT_EQ(state.memos.lookup_rbl.key[0], "192.0.2.10");
    EXPECT_EQ(state.list_ring.slot(0).host, "192.0.2.10");
    EXPECT_EQ(state.workers[0].caches().list_ring.slot(0).host, "192.0.2.10");
    // The host name again misses the memo and is looked up again.
    std::string again = "relay.example.net";
    EXPECT_EQ(dns.lookup_rbl(again, "bl.example"), "127.0.0.2");
    EXPECT_EQ(zone.asked("relay.example.net", A), 2);
  });
}

TEST(ListQuestions, UnlistedHostIsNeverARingHit) {
  FakeZone zone = list_zone();
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    for (const char* asked : {"192.0.2.12", "192.0.2.10", "192.0.2.12"}) {
      std::string host = asked;
      dns.lookup_rbl(host, "bl.example");
    }
    const auto& state = DNSClassAccess::state(dns);
    // The third question reached worker 2: the empty answer in the ring
    // does not count. (Its list question is answered by the thread's
    // no-answer list, without a datagram.)
    EXPECT_EQ(state.workers[2].caches().memos.lookup_rbl.key[0], "192.0.2.12");
    EXPECT_EQ(state.list_ring.write_counter(), 3);
    EXPECT_EQ(zone.asked("12.2.0.192.bl.example", A), 1);
  });
}

TEST(ListQuestions, EmptyZoneOrHostAsksNothing) {
  FakeZone zone = list_zone();
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    std::string host = "192.0.2.10";
    EXPECT_EQ(dns.lookup_rwl(host, ""), "");
    std::string empty;
    EXPECT_EQ(dns.lookup_rbl(empty, "bl.example"), "");
    EXPECT_TRUE(machine.sent.empty());
  });
}

}  // namespace
}  // namespace kalvora
