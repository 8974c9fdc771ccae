// The addresses of several names asked together: every query is on the
// wire before the first answer is waited for, each answer is matched to
// its own question, the results come back in the order of the names, and
// the walks of check_host (an mx term's exchangers, a ptr term's names)
// still decide as they would asking one name after another. All in fake
// time, with every answer held back by a scripted delay.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "check_host_scenario_zone.h"
#include "kalvora/budget.h"
#include "kalvora/metrics.h"
#include "resolver/question_budget.h"
#include "resolver/rfc_lookups.h"
#include "spf/check_host.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;
using resolver::LookupOutcome;
using resolver::RecordLookup;

constexpr auto timeout = 1000ms;
constexpr auto round_trip = 200ms;

// The zone behind a server that holds every answer for `round_trip`, or
// for the delay named for its question name.
struct DelayedZone {
  ScenarioZone zone;
  std::map<std::string, std::chrono::milliseconds> delays;

  std::vector<Arrival> answer(const Bytes& query) {
    auto delay = delays.find(question_name(query));
    std::chrono::microseconds after = delay == delays.end() ? round_trip : delay->second;
    std::vector<Arrival> arrivals;
    for (Delivery& delivery : zone.answer(query)) arrivals.push_back({after, std::move(delivery)});
    return arrivals;
  }
};

template <typename Body>
void with_delayed_zone(DelayedZone& served, Body body, bool cache = false) {
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = std::to_string(timeout.count());
    if (cache) machine.settings.erase("Veltrane/DNSCacheEntries");
    machine.timed_responder = [&](const Bytes& query) { return served.answer(query); };
    body(machine);
  });
}

const std::vector<std::string> hosts = {"mx0.example.com", "mx1.example.com", "mx2.example.com",
                                        "mx3.example.com", "mx4.example.com"};

// Each host has an address of its own, so an answer matched to the wrong
// question shows; a silent host has none and its questions go unanswered.
DelayedZone zone_of_hosts(const std::vector<std::string>& silent = {}) {
  DelayedZone served;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (std::find(silent.begin(), silent.end(), hosts[i]) != silent.end()) {
      served.zone.silent(hosts[i]);
    } else {
      served.zone.a(hosts[i], "192.0.2." + std::to_string(10 + i));
    }
  }
  return served;
}

std::vector<RecordLookup> addresses_of(const std::vector<std::string>& names,
                                       std::size_t wanted = SIZE_MAX) {
  std::vector<RecordLookup> taken;
  resolver::find_address_records_of_each(names, false, [&](const RecordLookup& found) {
    taken.push_back(found);
    return taken.size() < wanted;
  });
  return taken;
}

TEST(AddressBatch, AllQueriesLeaveBeforeTheFirstWaitAndEachAnswerFindsItsName) {
  DelayedZone served = zone_of_hosts();
  // The last host answers first, the first last.
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    served.delays[hosts[i]] = round_trip - std::chrono::milliseconds(30 * i);
  }
  with_delayed_zone(served, [&](FakePlatform& machine) {
    std::vector<RecordLookup> taken = addresses_of(hosts);
    ASSERT_EQ(taken.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      EXPECT_EQ(taken[i].outcome, LookupOutcome::found) << hosts[i];
      EXPECT_EQ(taken[i].values, std::vector<std::string>{"192.0.2." + std::to_string(10 + i)});
    }
    EXPECT_EQ(machine.sent.size(), hosts.size());
    // One round trip, not one per host.
    EXPECT_EQ(machine.waited, round_trip);
    EXPECT_EQ(exchange_counters().datagrams_dropped, 0u);
  });
}

// Names of under five characters are asked like any other, as they are
// when each is asked alone.
TEST(AddressBatch, ShortNamesAreAskedAsAloneTheyWouldBe) {
  const std::vector<std::string> names = {"a.io", "b.io.", "mx0.example.com"};
  DelayedZone served = zone_of_hosts();
  served.zone.a("a.io", "192.0.2.41").a("b.io", "192.0.2.42");
  with_delayed_zone(served, [&](FakePlatform& machine) {
    std::vector<RecordLookup> taken = addresses_of(names);
    ASSERT_EQ(taken.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      RecordLookup alone = resolver::find_a_records(names[i]);
      EXPECT_EQ(taken[i].outcome, LookupOutcome::found) << names[i];
      EXPECT_EQ(taken[i].outcome, alone.outcome) << names[i];
      EXPECT_EQ(taken[i].values, alone.values) << names[i];
    }
    EXPECT_EQ(machine.sent.size(), 2 * names.size());
  });
}

TEST(AddressBatch, SilentHostsCostOneTimeOutBetweenThem) {
  DelayedZone served = zone_of_hosts({"mx1.example.com", "mx3.example.com"});
  served.zone.failing("mx2.example.com");
  with_delayed_zone(served, [&](FakePlatform& machine) {
    std::vector<RecordLookup> taken = addresses_of(hosts);
    const LookupOutcome expected[] = {LookupOutcome::found, LookupOutcome::failed,
                                      LookupOutcome::failed, LookupOutcome::failed,
                                      LookupOutcome::found};
    ASSERT_EQ(taken.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      EXPECT_EQ(taken[i].outcome, expected[i]) << hosts[i];
    }
    EXPECT_LE(machine.waited, timeout);
    EXPECT_EQ(exchange_counters().timeouts, 2u);
  });
}

TEST(AddressBatch, AWalkThatStopsEarlyWaitsForNoMoreAndLeavesNoStrays) {
  DelayedZone served = zone_of_hosts({"mx4.example.com"});
  served.zone.a("later.example.com", "192.0.2.99");
  with_delayed_zone(served, [&](FakePlatform& machine) {
    std::vector<RecordLookup> taken = addresses_of(hosts, 1);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].outcome, LookupOutcome::found);
    EXPECT_EQ(machine.waited, round_trip);
    // The answers nobody waited for go with their sockets: the next
    // question's socket sees only its own answer.
    RecordLookup later = resolver::find_a_records("later.example.com");
    EXPECT_EQ(later.outcome, LookupOutcome::found);
    EXPECT_EQ(exchange_counters().datagrams_dropped, 0u);
    EXPECT_EQ(exchange_counters().timeouts, 0u);
  });
}

TEST(AddressBatch, TheBudgetAdmitsTheFirstQuestionsOnly) {
  DelayedZone served = zone_of_hosts();
  with_delayed_zone(served, [&](FakePlatform& machine) {
    set_evaluation_budget({3, 0});
    resolver::ScopedEvaluation evaluation;
    std::vector<RecordLookup> taken = addresses_of(hosts);
    ASSERT_EQ(taken.size(), hosts.size());
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      EXPECT_EQ(taken[i].outcome, i < 3 ? LookupOutcome::found : LookupOutcome::failed) << i;
    }
    EXPECT_EQ(machine.sent.size(), 3u);
    EXPECT_EQ(exchange_counters().budget_exhausted, 2u);
  });
}

TEST(AddressBatch, HeldAnswersAreNotAskedAgain) {
  DelayedZone served = zone_of_hosts();
  with_delayed_zone(
      served,
      [&](FakePlatform& machine) {
        resolver::find_a_records("mx2.example.com");
        std::vector<RecordLookup> taken = addresses_of(hosts);
        ASSERT_EQ(taken.size(), hosts.size());
        EXPECT_EQ(taken[2].values, std::vector<std::string>{"192.0.2.12"});
        EXPECT_EQ(machine.sent.size(), hosts.size());
        EXPECT_EQ(exchange_counters().cache_hits, 1u);
      },
      /*cache=*/true);
}

TEST(AddressBatch, AFloodOnEveryAskingPortHoldsTheBatchOneTimeOut) {
  DelayedZone served = zone_of_hosts(hosts);
  with_delayed_zone(served, [&](FakePlatform& machine) {
    machine.flood = Flood{{FakePlatform::server(), Bytes(40, 0x5a)}, 0us};
    machine.receive_cost = 1ms;
    auto start = machine.clock;
    std::vector<RecordLookup> taken = addresses_of(hosts);
    ASSERT_EQ(taken.size(), hosts.size());
    for (const RecordLookup& found : taken) EXPECT_EQ(found.outcome, LookupOutcome::failed);
    // Past the time-out each later question looks at one datagram more.
    EXPECT_LE(machine.clock - start, timeout + hosts.size() * machine.receive_cost);
  });
}

struct MxWalkCase {
  const char* what;
  // The exchanger whose address is the client's; -1 for none.
  int matching;
  std::vector<std::string> silent;
  std::vector<std::string> failing;
  SpfResult result;
  // The fake time the verdict took at most.
  std::chrono::milliseconds took;
};

// The record's TXT, the MX and one round of exchanger addresses: three
// round trips, however many exchangers; a walk that waits on a silent
// exchanger adds the time-out.
TEST(CheckHostMxWalk, ExchangersAreAskedTogetherAndJudgedInOrder) {
  const MxWalkCase cases[] = {
      {"the last exchanger matches", 4, {}, {}, SpfResult::pass, 3 * round_trip},
      {"none matches", -1, {}, {}, SpfResult::fail, 3 * round_trip},
      {"a match before a silent exchanger", 1, {"mx3.example.com"}, {}, SpfResult::pass,
       3 * round_trip},
      {"a silent exchanger before the match", 3, {"mx1.example.com"}, {}, SpfResult::temperror,
       2 * round_trip + timeout},
      {"a failing exchanger before the match", 3, {}, {"mx2.example.com"}, SpfResult::temperror,
       3 * round_trip},
      {"a failing exchanger after the match", 1, {}, {"mx2.example.com"}, SpfResult::pass,
       3 * round_trip},
  };
  for (const MxWalkCase& c : cases) {
    DelayedZone served = zone_of_hosts(c.silent);
    served.zone.txt("example.com", {"v=spf1 mx -all"});
    for (std::size_t i = 0; i < hosts.size(); ++i) {
      served.zone.mx("example.com", static_cast<std::uint16_t>(10 * i), hosts[i]);
    }
    for (const std::string& name : c.failing) served.zone.failing(name);
    with_delayed_zone(served, [&](FakePlatform& machine) {
      spf::ResolverCheckHostQuestions questions;
      spf::CheckHostRequest request;
      request.ip = c.matching < 0 ? "198.51.100.1" : "192.0.2." + std::to_string(10 + c.matching);
      request.domain = "example.com";
      request.sender = "someone@example.com";
      request.helo = "client.example.net";
      auto start = machine.clock;
      SpfVerdict verdict = spf::check_host(questions, request);
      EXPECT_EQ(verdict.result, c.result) << c.what;
      EXPECT_LE(machine.clock - start, c.took) << c.what;
    });
  }
}

TEST(CheckHostPtrWalk, TheClientsNamesAreConfirmedTogether) {
  DelayedZone served;
  served.zone.txt("example.com", {"v=spf1 ptr -all"});
  const std::vector<std::string> names = {"a.example.com", "b.example.com", "c.example.com",
                                          "elsewhere.example.net"};
  for (const std::string& name : names) {
    served.zone.ptr("1.100.51.198.in-addr.arpa", name);
    served.zone.a(name, "203.0.113.1");
  }
  // Only the last name at or under the domain confirms the client.
  served.zone.a("c.example.com", "198.51.100.1");
  with_delayed_zone(served, [&](FakePlatform& machine) {
    spf::ResolverCheckHostQuestions questions;
    spf::CheckHostRequest request{"198.51.100.1", "example.com", "someone@example.com",
                                  "client.example.net", "", 0};
    auto start = machine.clock;
    EXPECT_EQ(spf::check_host(questions, request).result, SpfResult::pass);
    // TXT, PTR and one round for the three names under the domain; the
    // name elsewhere is not asked.
    EXPECT_LE(machine.clock - start, 3 * round_trip);
    EXPECT_EQ(machine.sent.size(), 5u);
  });
}

}  // namespace
}  // namespace kalvora::testing
