// The bounds on what one verdict may cost: the question and time budgets
// of a top-level evaluation (from the defaults, the settings or the host),
// the host's question deadlines, and what a refused question leaves behind,
// on the scripted machine in fake time.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "kalvora/budget.h"
#include "kalvora/diagnostics.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "resolver/exchange.h"
#include "resolver/lookups.h"
#include "resolver/question_budget.h"
#include "resolver/settings.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"

namespace kalvora {
namespace {

using namespace std::chrono_literals;
using testing::FakeZone;
using testing::InstalledFakePlatform;
using testing::on_fresh_thread;

constexpr auto A = FakeZone::type_a;

struct BudgetCase {
  const char* label;
  std::optional<std::string> question_setting;
  std::optional<std::string> time_setting;
  std::optional<std::string> timeout_setting;
  /// What the host set with set_dns_timeout_ms before the first question.
  std::int32_t host_timeout_ms;
  EvaluationBudget host;
  EvaluationBudget in_force;
  std::size_t log_entries;
};

TEST(EvaluationBudgetInForce, ComesFromTheHostTheSettingsOrTheDefaults) {
  const BudgetCase cases[] = {
      {"defaults", {}, {}, {}, 0, {}, {150, 30000}, 0},
      {"settings", "40", "5000", {}, 0, {}, {40, 5000}, 0},
      {"settings with spaces", " 40 ", "+5000", {}, 0, {}, {40, 5000}, 0},
      {"three time-outs", {}, {}, "2000", 0, {}, {150, 6000}, 0},
      {"three of the host's time-outs", "40", {}, "2000", 500, {}, {40, 1500}, 0},
      {"zero is no setting", "0", "", {}, 0, {}, {150, 30000}, 0},
      {"unreadable", "many", "5s", {}, 0, {}, {150, 30000}, 2},
      {"negative", "-1", "-100", {}, 0, {}, {150, 30000}, 2},
      {"saturated", "99999999999", "99999999999", {}, 0, {}, {4294967295u, 2147483647}, 0},
      {"host over settings", "40", "5000", {}, 0, {7, 700}, {7, 700}, 0},
      {"host in part", "40", "5000", {}, 0, {7, 0}, {7, 5000}, 0},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.label);
    on_fresh_thread([&] {
      InstalledFakePlatform machine;
      if (c.question_setting) machine.settings["Veltrane/DNSQuestionBudget"] = *c.question_setting;
      if (c.time_setting) machine.settings["Veltrane/DNSTimeBudget"] = *c.time_setting;
      if (c.timeout_setting) machine.settings["Veltrane/DNSTimeout"] = *c.timeout_setting;
      set_evaluation_budget(c.host);
      if (c.host_timeout_ms != 0) set_dns_timeout_ms(c.host_timeout_ms);
      // The settings are read with the name servers, at the first question.
      resolver::discover_name_servers();
      EvaluationBudget in_force = evaluation_budget();
      EXPECT_EQ(in_force.questions, c.in_force.questions);
      EXPECT_EQ(in_force.time_ms, c.in_force.time_ms);
      ASSERT_EQ(machine.logged.size(), c.log_entries);
      if (c.log_entries == 2) {
        EXPECT_NE(machine.logged[0].find("\"DNSQuestionBudget\""), std::string::npos);
        EXPECT_NE(machine.logged[0].find("\"" + *c.question_setting + "\""), std::string::npos);
        EXPECT_NE(machine.logged[1].find("\"DNSTimeBudget\""), std::string::npos);
      }
    });
  }
}

struct EntryCase {
  const char* method;
  void (*call)(DNSClass&);
};

// Each top-level evaluation starts one evaluation, however many of the
// object's own evaluations it calls on its way.
TEST(Evaluations, EachTopLevelMethodStartsExactlyOne) {
  const EntryCase cases[] = {
      {"eval_spf", [](DNSClass& dns) { dns.eval_spf("spf.example", "192.0.2.1", "", "v=spf1 -all", ""); }},
      {"check_spf",
       [](DNSClass& dns) {
         std::string domain = "spf.example";
         dns.check_spf("v=spf1 a -all", "192.0.2.1", domain, "");
       }},
      {"get_redirect", [](DNSClass& dns) { dns.get_redirect("v=spf1 redirect=spf.example"); }},
      {"eval_cid", [](DNSClass& dns) { dns.eval_cid("cid.example", "192.0.2.1", "", "", ""); }},
      {"check_cid",
       [](DNSClass& dns) {
         dns.check_cid("<ep xmlns=http://ms.net/1><out><m><mx/></m></out></ep>", "192.0.2.1",
                       "cid.example", "");
       }},
      {"eval_header_for_spf",
       [](DNSClass& dns) {
         dns.eval_header_for_spf("Received: from [192.0.2.1]\r\nFrom: a@spf.example\r\n\r\n", "",
                                 "v=spf1 -all", "");
       }},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.method);
    on_fresh_thread([&] {
      InstalledFakePlatform machine;
      FakeZone zone;
      zone.txt("spf.example", {"v=spf1 a mx -all"});
      machine.responder = zone.responder();
      DNSClass dns;
      std::uint64_t before = resolver::evaluation_serial();
      c.call(dns);
      EXPECT_EQ(resolver::evaluation_serial(), before + 1);
      EXPECT_FALSE(resolver::evaluation_active());
    });
  }
}

// A record whose ten "a" terms name hosts without addresses, with one term
// that asks nothing at its end.
FakeZone ten_hosts_zone(const std::string& domain) {
  std::string record = "v=spf1";
  for (int i = 1; i <= 10; ++i) record += " a:h" + std::to_string(i) + "." + domain;
  record += " ip4:192.0.2.1 -all";
  FakeZone zone;
  zone.txt(domain, {record});
  return zone;
}

TEST(QuestionBudget, AnEvaluationSendsNoMoreThanItsQuestions) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    FakeZone zone = ten_hosts_zone("ten.example");
    machine.responder = zone.responder();
    set_evaluation_budget({5, 0});
    DNSClass dns;
    std::uint64_t refused_before = exchange_counters().budget_exhausted;
    // The record and four hosts; the six hosts after them are not asked,
    // and the term that asks nothing still decides.
    EXPECT_TRUE(dns.eval_spf("ten.example", "192.0.2.1", "", "", ""));
    EXPECT_EQ(machine.sent.size(), 5u);
    EXPECT_EQ(zone.asked("h4.ten.example", A), 1);
    EXPECT_EQ(zone.asked("h5.ten.example", A), 0);
    EXPECT_EQ(exchange_counters().budget_exhausted - refused_before, 6u);
    EXPECT_FALSE(dns.eval_spf("ten.example", "192.0.2.2", "", "", ""));
    EXPECT_EQ(machine.sent.size(), 10u) << "each evaluation counts from zero";
  });
}

TEST(QuestionBudget, NestedEvaluationsShareTheOutermostBudget) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    FakeZone zone = ten_hosts_zone("ten.example");
    machine.responder = zone.responder();
    set_evaluation_budget({5, 0});
    resolver::ScopedEvaluation outer;
    DNSClass dns;
    std::string domain = "ten.example";
    EXPECT_FALSE(dns.check_spf("v=spf1 a:h1.ten.example a:h2.ten.example a:h3.ten.example -all",
                               "192.0.2.9", domain, ""));
    // check_spf joined the evaluation under way: two questions are left.
    EXPECT_FALSE(dns.eval_spf("ten.example", "192.0.2.9", "", "", ""));
    EXPECT_EQ(machine.sent.size(), 5u);
  });
}

TEST(QuestionBudget, ARefusedQuestionIsNotRememberedAsUnanswerable) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    FakeZone zone = ten_hosts_zone("ten.example");
    machine.responder = zone.responder();
    set_evaluation_budget({3, 0});
    DNSClass dns;
    dns.eval_spf("ten.example", "192.0.2.9", "", "", "");
    ASSERT_EQ(machine.sent.size(), 3u);
    // h2 was answered without addresses and is known to have none; h3 was
    // never asked, and outside an evaluation it is.
    EXPECT_EQ(resolver::lookup_a("h2.ten.example"), StringArray{""});
    EXPECT_EQ(machine.sent.size(), 3u);
    resolver::lookup_a("h3.ten.example");
    EXPECT_EQ(machine.sent.size(), 4u);
  });
}

// Ten "a" terms into names whose server never answers: each would wait out
// the whole time-out, 100 s for one verdict.
TEST(TimeBudget, ASilentChainEndsWithinThreeTimeOuts) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    FakeZone zone;
    std::string record = "v=spf1";
    for (int i = 1; i <= 10; ++i) {
      record += " a:" + std::to_string(i) + ".quiet.%{d}";
      zone.silent(std::to_string(i) + ".quiet.silent.example", A);
    }
    zone.txt("silent.example", {record + " -all"});
    machine.responder = zone.responder();
    DNSClass dns;
    std::uint64_t refused_before = exchange_counters().budget_exhausted;
    auto started = machine.clock;
    EXPECT_FALSE(dns.eval_spf("silent.example", "192.0.2.1", "", "", ""));
    EXPECT_LE(machine.clock - started, 30s);
    // The record and three silent hosts of 10 s each.
    EXPECT_EQ(machine.sent.size(), 4u);
    EXPECT_EQ(exchange_counters().budget_exhausted - refused_before, 7u);
  });
}

struct SilentCase {
  const char* label;
  bool (*verdict)(DNSClass&);
};

// References and terms into silent names, under a budget of a time-out and
// a quarter: the second wait ends at the budget, not after the time-out.
TEST(TimeBudget, TheWaitEndsAtTheBudgetRatherThanAfterTheTimeOut) {
  const SilentCase cases[] = {
      {"SPF terms",
       [](DNSClass& dns) { return dns.eval_spf("slow.example", "192.0.2.1", "", "", ""); }},
      {"Caller-ID references",
       [](DNSClass& dns) { return dns.eval_cid("slow.example", "192.0.2.1", "", "", ""); }},
  };
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(c.label);
    on_fresh_thread([&] {
      InstalledFakePlatform machine;
      FakeZone zone;
      zone.silent("one.example", A).silent("two.example", A).silent("three.example", A);
      zone.txt("slow.example", {"v=spf1 a:one.example a:two.example a:three.example -all"});
      for (const char* name : {"_ep.one.example", "_ep.two.example", "_ep.three.example"}) {
        zone.silent(name, FakeZone::type_txt);
      }
      zone.txt("_ep.slow.example",
               {"<ep xmlns='http://ms.net/1'><out><m><indirect>one.example</indirect>"
                "<indirect>two.example</indirect><indirect>three.example</indirect>"
                "</m></out></ep>"});
      machine.responder = zone.responder();
      set_evaluation_budget({0, 12500});
      DNSClass dns;
      auto started = machine.clock;
      EXPECT_FALSE(c.verdict(dns));
      EXPECT_EQ(machine.clock - started, 12500ms);
      EXPECT_EQ(machine.sent.size(), 3u);
    });
  }
}

TEST(QuestionDeadline, NothingIsSentAfterItAndNoWaitOutlastsIt) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    FakeZone zone;
    zone.silent("quiet.example", A).a("host.example", "192.0.2.7");
    machine.responder = zone.responder();
    std::uint64_t refused_before = exchange_counters().budget_exhausted;
    {
      QuestionDeadline outer(4000ms);
      QuestionDeadline inner(10000ms);
      auto started = machine.clock;
      EXPECT_TRUE(resolver::lookup_a("quiet.example").empty());
      EXPECT_EQ(machine.clock - started, 4000ms) << "the earliest deadline holds";
      EXPECT_TRUE(resolver::lookup_a("host.example").empty());
      EXPECT_EQ(machine.sent.size(), 1u);
      EXPECT_EQ(exchange_counters().budget_exhausted - refused_before, 1u);
    }
    EXPECT_EQ(resolver::lookup_a("host.example"), (StringArray{"192.0.2.7", "192.0.2.7"}));
  });
}

// passed() tells a host whether its own stretch of work ran out, on the
// clock the questions are timed by: an earlier deadline it nests in does
// not count.
TEST(QuestionDeadline, PassedSaysWhenItsOwnTimeHasCome) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    QuestionDeadline outer(4000ms);
    QuestionDeadline inner(10000ms);
    EXPECT_FALSE(outer.passed());
    machine.clock += 4000ms;
    EXPECT_TRUE(outer.passed());
    EXPECT_FALSE(inner.passed()) << "the outer deadline is not the inner one's";
    machine.clock += 5999ms;
    EXPECT_FALSE(inner.passed());
    machine.clock += 1ms;
    EXPECT_TRUE(inner.passed());
  });
}

// A verdict answered from a memo asks nothing, so it opens no budget
// that reads the clock; the time budget counts from the first question.
TEST(EvaluationStart, AnEvaluationThatAsksNothingReadsNoClock) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    DNSClass dns;
    std::string domain = "example.com";
    dns.check_spf("v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.7", domain, "");
    int before = machine.clock_reads;
    EXPECT_TRUE(dns.check_spf("v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.7", domain, ""));
    { resolver::ScopedEvaluation nothing_asked; }
    EXPECT_EQ(machine.clock_reads, before);
  });
}

TEST(EvaluationStart, TheTimeBudgetCountsFromTheFirstQuestion) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeBudget"] = "500";
    FakeZone zone;
    zone.a("late.example.com", "192.0.2.1");
    machine.responder = zone.responder();
    resolver::ScopedEvaluation evaluation;
    machine.clock += 10s;  // work that asks nothing
    EXPECT_EQ(resolver::query_a("late.example.com").status, resolver::ExchangeStatus::answered);
    machine.clock += 499ms;
    EXPECT_NE(resolver::query_a("late.example.com").status,
              resolver::ExchangeStatus::budget_exhausted);
    machine.clock += 1ms;
    EXPECT_EQ(resolver::query_a("late.example.com").status,
              resolver::ExchangeStatus::budget_exhausted);
    EXPECT_EQ(exchange_counters().time_budget_exhausted, 1u);
  });
}

// check_host and its header field need the machine's name; it is asked of
// the system once per thread, not for every verdict.
TEST(ReceiverName, IsAskedOncePerThread) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    FakeZone zone;
    zone.txt("one.example.com", {"v=spf1 -all"});
    machine.responder = zone.responder();
    for (const char* domain : {"one.example.com", "two.example.com", "three.example.com"}) {
      DNSClass dns;
      SpfVerdict verdict = dns.check_host("192.0.2.7", domain, std::string("a@") + domain, "helo.example");
      EXPECT_NE(dns.received_spf(verdict, "192.0.2.7", std::string("a@") + domain, "helo.example")
                    .find("mailgate.corp.example.com"),
                std::string::npos);
    }
    EXPECT_EQ(machine.host_name_reads, 1);
  });
}

}  // namespace
}  // namespace kalvora
