// From what the exchange counters saw to what the tool says and how it
// exits.

#include "diagnosis.h"

#include <gtest/gtest.h>

namespace kalvora::cli {
namespace {

// Pins how the change between two counter snapshots turns into problem texts, an outcome and an
// exit code, and how the two summary lines are worded. The snapshots go to diagnose with the
// resolver facts, and the texts are compared whole and in order, so a reworded message or a
// swapped pair fails here. Outcomes then go into RunStatus, which keeps the gravest one and gives
// the exit code. The tests share no state.
ExchangeCounters counters(std::uint64_t timeouts, std::uint64_t server_failures,
                          std::uint64_t no_server) {
  // Declared without braces, so the counters not set below are zero only through the type's own
  // initializers; a stray value there would add a problem no case expects.
  ExchangeCounters c;
  c.timeouts = timeouts;
  c.server_failures = server_failures;
  c.no_server = no_server;
  return c;
}

TEST(Diagnose, NamesEachKindOfFailureWithTheFactsBehindIt) {
  ResolverFacts facts;
  facts.first_name_server = "192.0.2.53";
  facts.dns_timeout_ms = 2500;
  facts.dns_configuration_source = "/etc/resolv.conf";
  struct Case {
    const char* what;
    ExchangeCounters after;
    std::vector<std::string> problems;
    Outcome outcome;
  };
  // A single event is reported without a count; from two on the count follows, as in "(3
  // questions)". The last case also fixes the order: time-outs are listed before the server
  // failure, though the failure decides the outcome.
  const Case cases[] = {
      {"nothing went wrong", counters(0, 0, 0), {}, Outcome::answered},
      {"one time-out",
       counters(1, 0, 0),
       {"no reply from 192.0.2.53 within 2500 ms"},
       Outcome::no_reply},
      {"several time-outs",
       counters(3, 0, 0),
       {"no reply from 192.0.2.53 within 2500 ms (3 questions)"},
       Outcome::no_reply},
      {"no server",
       counters(0, 0, 1),
       {"no IPv4 name server in /etc/resolv.conf"},
       Outcome::no_reply},
      {"a server failure",
       counters(0, 1, 0),
       {"192.0.2.53 could not answer (server failure, refusal or a truncated answer)"},
       Outcome::failed},
      {"a failure outranks no reply",
       counters(2, 1, 0),
       {"no reply from 192.0.2.53 within 2500 ms (2 questions)",
        "192.0.2.53 could not answer (server failure, refusal or a truncated answer)"},
       Outcome::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnosis diagnosis = diagnose(counters(0, 0, 0), c.after, facts);
    EXPECT_EQ(diagnosis.problems, c.problems);
    EXPECT_EQ(diagnosis.outcome, c.outcome);
  }
}

// The failures of the network and the spent budgets: each has its own words,
// and each leaves the question unanswered (exit 9).
TEST(Diagnose, NamesUnreachableNetworksRefusedPortsAndSpentBudgets) {
  ResolverFacts facts;
  facts.first_name_server = "192.0.2.53";
  struct Case {
    const char* what;
    ExchangeCounters after;
    // Only the first number reaches the text: {110, 30000} gives "question budget of 110". With {}
    // the number is left out instead of being printed as zero.
    EvaluationBudget budget;
    std::vector<std::string> problems;
  };
  auto with = [](std::uint64_t ExchangeCounters::*field, std::uint64_t count) {
    ExchangeCounters c;
    c.*field = count;
    return c;
  };
  const Case cases[] = {
      {"an unreachable network",
       with(&ExchangeCounters::network_unreachable, 1),
       {},
       {"network unreachable: no question reached 192.0.2.53"}},
      {"a refused port, twice",
       with(&ExchangeCounters::connection_refused, 2),
       {},
       {"connection refused by 192.0.2.53 (2 questions)"}},
      {"a spent question budget",
       with(&ExchangeCounters::budget_exhausted, 3),
       {110, 30000},
       {"question budget of 110 exhausted (3 questions not asked)"}},
      {"a budget that is not known",
       with(&ExchangeCounters::budget_exhausted, 1),
       {},
       {"question budget exhausted (1 question not asked)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Diagnosis diagnosis = diagnose(ExchangeCounters{}, c.after, facts, c.budget);
    EXPECT_EQ(diagnosis.problems, c.problems);
    // A new status for each case: RunStatus holds on to the worst outcome, so a shared one would
    // still give 9 from an earlier case if a later diagnosis came out as answered.
    RunStatus status;
    status.note(diagnosis.outcome);
    EXPECT_EQ(status.exit_code(), kExitNoReply);
  }
  Diagnosis cut = diagnose(ExchangeCounters{}, with(&ExchangeCounters::budget_exhausted, 4), facts,
                           EvaluationBudget{50, 1000});
  // This is the growth of budget_exhausted, 4 - 0, not the budget of 50.
  EXPECT_EQ(cut.questions_cut, 4u);
}

TEST(Diagnose, CountsOnlyWhatChangedDuringTheCall) {
  ResolverFacts facts;
  facts.first_name_server = "127.0.0.1";
  facts.dns_timeout_ms = 10000;
  // Only the time-outs grew, 6 - 5 = 1. The 2 server failures and 7 questions without a server
  // stand in both snapshots, so they must raise no problem.
  Diagnosis diagnosis = diagnose(counters(5, 2, 7), counters(6, 2, 7), facts);
  EXPECT_EQ(diagnosis.problems,
            std::vector<std::string>{"no reply from 127.0.0.1 within 10000 ms"});
}

TEST(Diagnose, UnnamedFactsGetAGeneralName) {
  // With no facts set, the wording falls back to general names and the unset time-out prints as 0
  // ms. The missing server is listed ahead of the time-out.
  Diagnosis diagnosis = diagnose(counters(0, 0, 0), counters(1, 0, 1), ResolverFacts{});
  EXPECT_EQ(diagnosis.problems,
            (std::vector<std::string>{"no IPv4 name server in the DNS configuration",
                                      "no reply from the name server within 0 ms"}));
}

TEST(RunStatus, TheWorstOutcomeDecidesTheExitCode) {
  struct Case {
    std::vector<Outcome> noted;
    int exit_code;
  };
  // The ranking is not the numeric order of the codes: no_reply gives 9 yet yields to failed,
  // which gives 1. That pair stands in both orders because the order of noting must not matter. A
  // run that noted nothing exits with 0.
  const Case cases[] = {
      {{}, 0},
      {{Outcome::answered, Outcome::answered}, 0},
      {{Outcome::answered, Outcome::no_reply, Outcome::answered}, 9},
      {{Outcome::no_reply, Outcome::failed}, 1},
      {{Outcome::failed, Outcome::no_reply}, 1},
      {{Outcome::usage, Outcome::failed, Outcome::no_reply}, 2},
  };
  for (const Case& c : cases) {
    RunStatus status;
    for (Outcome outcome : c.noted) status.note(outcome);
    EXPECT_EQ(status.exit_code(), c.exit_code);
  }
}

TEST(FactsSummary, NamesTheServerAndWhereTheTimeOutCameFrom) {
  ResolverFacts facts;
  facts.first_name_server = "127.0.0.1";
  facts.dns_configuration_source = "/etc/resolv.conf";
  facts.settings_source = "/etc/kalvora/Veltrane.conf";
  struct Case {
    TimeoutSource source;
    const char* line;
  };
  const Case cases[] = {
      {TimeoutSource::command_line,
       "server asked: 127.0.0.1 (from /etc/resolv.conf); time-out 500 ms from --timeout"},
      {TimeoutSource::settings_file,
       "server asked: 127.0.0.1 (from /etc/resolv.conf); time-out 500 ms from \"DNSTimeout\" in "
       "/etc/kalvora/Veltrane.conf"},
      {TimeoutSource::built_in_default,
       "server asked: 127.0.0.1 (from /etc/resolv.conf); time-out 500 ms from the default"},
  };
  // The 500 comes from the argument; facts.dns_timeout_ms is left unset. The settings path shows
  // up only when the settings file supplied the time-out.
  for (const Case& c : cases) EXPECT_EQ(facts_summary(facts, 500, c.source), c.line);
  EXPECT_EQ(facts_summary(ResolverFacts{}, 10000, TimeoutSource::built_in_default),
            "server asked: no name server; time-out 10000 ms from the default");
}

TEST(RunSummary, CountsInWords) {
  ExchangeCounters one;
  // Each counter is 1 to draw the singular wording; the zeros further down must take the plural.
  one.datagrams_sent = one.answers_accepted = one.datagrams_dropped = 1;
  one.timeouts = one.server_failures = one.no_server = 1;
  one.network_unreachable = one.connection_refused = one.budget_exhausted = 1;
  EXPECT_EQ(run_summary(one, std::chrono::milliseconds(7)),
            "1 datagram sent, 1 answer accepted, 1 stray datagram dropped, 1 time-out, "
            "1 server failure, 1 question without a name server, 1 question unsent (network "
            "unreachable), 1 question refused, 1 question over a budget; 7 ms");
  EXPECT_EQ(run_summary(ExchangeCounters{}, std::chrono::milliseconds(0)),
            "0 datagrams sent, 0 answers accepted, 0 stray datagrams dropped, 0 time-outs, "
            "0 server failures, 0 questions without a name server, 0 questions unsent (network "
            "unreachable), 0 questions refused, 0 questions over a budget; 0 ms");
}

}  // namespace
}  // namespace kalvora::cli
