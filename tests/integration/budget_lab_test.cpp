// What one verdict may cost against the lab's zone budget.example: an SPF
// fan-out of 28 includes whose mail exchanger terms would ask thousands of
// questions, a chain of terms into a zone whose server never answers, a
// Caller-ID record of nine references to records of 75 mail exchanger
// elements, and a deep legitimate policy that the budget leaves alone.

#include <gtest/gtest.h>

#include <string>

#include "kalvora/budget.h"
#include "lab.h"

namespace kalvora::lab {
namespace {

constexpr std::uint64_t default_question_budget = 150;

// The first outside address is 203.0.113.99, the sender a fan-out domain.
const std::string fan_out_header =
    "Received: from relay.example (relay.example [203.0.113.99])\r\n"
    "From: Mallory <mallory@fanout.budget.example>\r\n"
    "\r\n";

struct FanOutCase {
  const char* label;
  bool (*verdict)(DNSClass&);
};

const FanOutCase fan_out_cases[] = {
    {"eval_spf",
     [](DNSClass& dns) { return dns.eval_spf("fanout.budget.example", "203.0.113.99", "", "", ""); }},
    {"eval_header_for_spf",
     [](DNSClass& dns) { return dns.eval_header_for_spf(fan_out_header, "", "", ""); }},
    {"eval_cid",
     [](DNSClass& dns) { return dns.eval_cid("cid.budget.example", "203.0.113.99", "", "", ""); }},
};

TEST(EvaluationBudget, AFanOutAsksNoMoreThanTheQuestionBudget) {
  KALVORA_NEEDS_LAB();
  for (const FanOutCase& c : fan_out_cases) {
    SCOPED_TRACE(c.label);
    on_thread_using(unbound(), [&] {
      DNSClass dns;
      bool allowed = true;
      ExchangeCounters made = counted([&] { allowed = c.verdict(dns); });
      // Nothing the records name allows the address, with or without a
      // budget; without one this would take thousands of questions.
      EXPECT_FALSE(allowed);
      EXPECT_EQ(questions_asked(made), default_question_budget);
      EXPECT_LE(made.datagrams_sent, default_question_budget);
      EXPECT_GT(made.budget_exhausted, 0u);
      EXPECT_EQ(made.time_budget_exhausted, 0u) << "the questions ran out, not the time";
      EXPECT_EQ(made.timeouts, 0u);
    });
  }
}

TEST(EvaluationBudget, AHostsBudgetHoldsForEveryFanOut) {
  KALVORA_NEEDS_LAB();
  for (const FanOutCase& c : fan_out_cases) {
    SCOPED_TRACE(c.label);
    on_thread_using(unbound(), [&] {
      set_evaluation_budget({40, 0});
      DNSClass dns;
      ExchangeCounters made = counted([&] { c.verdict(dns); });
      EXPECT_EQ(questions_asked(made), 40u);
      EXPECT_LE(made.datagrams_sent, 40u);
      EXPECT_GT(made.budget_exhausted, 0u);
    });
  }
}

TEST(EvaluationBudget, ASilentZoneCostsAtMostTheTimeBudget) {
  KALVORA_NEEDS_LAB();
  // The shortest time-out, so three time-outs make a time budget of 300 ms;
  // Unbound keeps asking the silent server longer than that.
  Resolver short_waits{lab_variable("KALVORA_LAB_UNBOUND_RESOLV_CONF"),
                       lab_variable("KALVORA_LAB_SHORT_TIMEOUT_DIR")};
  on_thread_using(short_waits, [] {
    DNSClass dns;
    bool allowed = true;
    ExchangeCounters made = counted(
        [&] { allowed = dns.eval_spf("silent.budget.example", "203.0.113.99", "", "", ""); });
    EXPECT_FALSE(allowed);
    // The record and the ten hosts: each is asked, or refused once the
    // time is spent, and none is asked twice.
    EXPECT_EQ(questions_asked(made) + made.budget_exhausted, 11u);
    EXPECT_EQ(made.time_budget_exhausted, made.budget_exhausted) << "every refusal was for time";
    EXPECT_LE(made.timeouts, 3u) << "no more than three waits of 100 ms fit in 300 ms";
  });
}

struct DeepCase {
  const char* address;
  bool allowed;
};

TEST(EvaluationBudget, ADeepLegitimatePolicyKeepsItsVerdicts) {
  KALVORA_NEEDS_LAB();
  const DeepCase cases[] = {
      {"203.0.113.200", true},   // the record's own ip4 term
      {"203.0.113.204", true},   // four includes down
      {"198.51.100.61", true},   // the exchangers there
      {"198.51.100.63", true},
      {"203.0.113.210", true},   // the redirect
      {"203.0.113.99", false},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.address);
    on_thread_using(unbound(), [&] {
      DNSClass dns;
      bool allowed = !c.allowed;
      ExchangeCounters made =
          counted([&] { allowed = dns.eval_spf("deep.budget.example", c.address, "", "", ""); });
      EXPECT_EQ(allowed, c.allowed);
      EXPECT_EQ(made.budget_exhausted, 0u);
      EXPECT_LT(made.datagrams_sent, 20u);
    });
  }
}

}  // namespace
}  // namespace kalvora::lab
