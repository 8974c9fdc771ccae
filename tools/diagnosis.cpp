/*
 * Turns what the DNS exchange counters recorded over a stretch of work into problem messages, an
 * outcome and an exit code, and words the summary lines for -v. An ExchangeWatch keeps the reading
 * taken when it is made; finish() passes it with a fresh one to diagnose(), which subtracts field
 * by field and lets a RunStatus keep the worst outcome. The counters belong to the calling thread,
 * so the watch must be made and finished on the thread that does the work.
 */
#include "diagnosis.h"

#include <algorithm>


namespace kalvora::cli {
namespace {

// Zero takes the plural: 0 gives "0 questions", 1 gives "1 question".
std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string server_name(const ResolverFacts& facts) {
  return facts.first_name_server.empty() ? std::string("the name server") : facts.first_name_server;
}

// A single question adds nothing, so the count shows only from 2 up: " (2 questions)".
std::string times(std::uint64_t count) {
  return count > 1 ? " (" + std::to_string(count) + " questions)" : std::string();
}

}  // namespace

// Compares enumerators, so the order in which Outcome declares them is the ranking; a new one must
// be declared at its rank. A milder outcome noted later changes nothing: failed, then no_reply,
// stays failed.
void RunStatus::note(Outcome outcome) {
  if (outcome > worst_) worst_ = outcome;
}

// The codes do not rise with the ranking (no_reply is 9, the worse failed is 1), so outcomes are
// compared first and mapped to a code only here.
int RunStatus::exit_code() const {
  switch (worst_) {
    case Outcome::answered:
      return kExitSuccess;
    case Outcome::no_reply:
      return kExitNoReply;
    case Outcome::failed:
      return kExitFailure;
    case Outcome::usage:
      return kExitUsage;
    case Outcome::output_closed:
      return kExitOutputClosed;
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler can
  // still warn when a new outcome lacks its case.
  return kExitFailure;
}

// The counters are unsigned, so `before` must be the earlier reading of the same thread; swapped
// readings would wrap round to huge counts. With timeouts at 3 before and 5 after, the message
// ends in "(2 questions)". Each kind of trouble adds at most one message, and several can stand
// side by side.
Diagnosis diagnose(const ExchangeCounters& before, const ExchangeCounters& after,
                   const ResolverFacts& facts, const EvaluationBudget& budget) {
  Diagnosis diagnosis;
  RunStatus status;
  if (std::uint64_t count = after.no_server - before.no_server; count > 0) {
    std::string source = facts.dns_configuration_source.empty()
                             ? std::string("the DNS configuration")
                             : facts.dns_configuration_source;
    diagnosis.problems.push_back("no IPv4 name server in " + source + times(count));
    status.note(Outcome::no_reply);
  }
  if (std::uint64_t count = after.timeouts - before.timeouts; count > 0) {
    diagnosis.problems.push_back("no reply from " + server_name(facts) + " within " +
                                 std::to_string(facts.dns_timeout_ms) + " ms" + times(count));
    status.note(Outcome::no_reply);
  }
  if (std::uint64_t count = after.server_failures - before.server_failures; count > 0) {
    diagnosis.problems.push_back(server_name(facts) +
                                 " could not answer (server failure, refusal or a truncated "
                                 "answer)" +
                                 times(count));
    // A server that answered badly ranks above silence: one such answer among many time-outs makes
    // the whole call failed, exit code 1 instead of 9.
    status.note(Outcome::failed);
  }
  // A question that cannot leave the machine or that the server's host
  // refuses at once got no reply as surely as one that timed out.
  if (std::uint64_t count = after.network_unreachable - before.network_unreachable; count > 0) {
    diagnosis.problems.push_back("network unreachable: no question reached " + server_name(facts) +
                                 times(count));
    status.note(Outcome::no_reply);
  }
  if (std::uint64_t count = after.connection_refused - before.connection_refused; count > 0) {
    diagnosis.problems.push_back("connection refused by " + server_name(facts) + times(count));
    status.note(Outcome::no_reply);
  }
  diagnosis.questions_sent = after.datagrams_sent - before.datagrams_sent;
  diagnosis.questions_cut = after.budget_exhausted - before.budget_exhausted;
  std::uint64_t cut_by_time = after.time_budget_exhausted - before.time_budget_exhausted;
  // True only when time accounts for every cut: 3 cut with 3 by time gives true, 3 cut with 2 by
  // time gives false and the message names the question budget. The test for more than 0 keeps a
  // call without cuts, where both counts are 0, from reading as out of time.
  diagnosis.time_ran_out = diagnosis.questions_cut > 0 && cut_by_time == diagnosis.questions_cut;
  if (diagnosis.questions_cut > 0) {
    // This stays the last message added, because the header promises that the last problem tells
    // of the cut.
    diagnosis.problems.push_back(
        budget_problem(diagnosis.questions_cut, diagnosis.time_ran_out, budget));
    status.note(Outcome::no_reply);
  }
  diagnosis.outcome = status.worst();
  return diagnosis;
}

// A limit of 0 or less is left out of the text, as when a deadline did the cutting and no time
// budget was set. With a question budget of 50 and 2 cut: "question budget of 50 exhausted (2
// questions not asked)".
std::string budget_problem(std::uint64_t questions_cut, bool time_ran_out,
                           const EvaluationBudget& budget) {
  std::string spent;
  if (time_ran_out) {
    spent = budget.time_ms > 0
                ? "time budget of " + std::to_string(budget.time_ms) + " ms exhausted"
                : std::string("time budget exhausted");
  } else {
    spent = budget.questions > 0
                ? "question budget of " + std::to_string(budget.questions) + " exhausted"
                : std::string("question budget exhausted");
  }
  return spent + " (" + counted(questions_cut, "question", "questions") + " not asked)";
}

ExchangeWatch::ExchangeWatch() : start_(exchange_counters()) {}

// The start is not moved, so a second call again covers everything since construction. The budget
// comes from the default argument of diagnose(), evaluated at this call, so finish() should run
// while the budget it reports is still in force.
Diagnosis ExchangeWatch::finish() const {
  return diagnose(start_, exchange_counters(), resolver_facts());
}

// Prints the counters as given, without subtracting a start, and shows zeros too, so the line
// keeps the same parts in every run.
std::string run_summary(const ExchangeCounters& counters, std::chrono::milliseconds elapsed) {
  return counted(counters.datagrams_sent, "datagram", "datagrams") + " sent, " +
         counted(counters.answers_accepted, "answer", "answers") + " accepted, " +
         counted(counters.datagrams_dropped, "stray datagram", "stray datagrams") + " dropped, " +
         counted(counters.timeouts, "time-out", "time-outs") + ", " +
         counted(counters.server_failures, "server failure", "server failures") + ", " +
         counted(counters.no_server, "question", "questions") + " without a name server, " +
         counted(counters.network_unreachable, "question", "questions") +
         " unsent (network unreachable), " +
         counted(counters.connection_refused, "question", "questions") + " refused, " +
         counted(counters.budget_exhausted, "question", "questions") + " over a budget; " +
         std::to_string(elapsed.count()) + " ms";
}

std::string facts_summary(const ResolverFacts& facts, std::int32_t timeout_ms,
                          TimeoutSource source) {
  std::string server =
      facts.first_name_server.empty() ? std::string("no name server") : facts.first_name_server;
  if (!facts.dns_configuration_source.empty())
    server += " (from " + facts.dns_configuration_source + ")";
  std::string origin;
  switch (source) {
    case TimeoutSource::command_line:
      origin = "--timeout";
      break;
    case TimeoutSource::settings_file:
      origin = "\"DNSTimeout\" in " + (facts.settings_source.empty() ? std::string("the settings")
                                                                  : facts.settings_source);
      break;
    case TimeoutSource::built_in_default:
      origin = "the default";
      break;
  }
  return "server asked: " + server + "; time-out " + std::to_string(timeout_ms) + " ms from " +
         origin;
}

TimeoutSetting read_timeout_setting(std::optional<std::int32_t> command_line_ms) {
  TimeoutSetting setting;
  // Returns before the machine's setting is read, so an unusable "DNSTimeout" gives no warning
  // when the command line overrides it. A value below minimum_dns_timeout_ms is raised to it, not
  // rejected.
  if (command_line_ms) {
    setting.timeout_ms = std::max(*command_line_ms, minimum_dns_timeout_ms);
    setting.source = TimeoutSource::command_line;
    return setting;
  }
  DnsTimeoutSetting machine = dns_timeout_setting();
  setting.timeout_ms = machine.timeout_ms;
  // Otherwise the source keeps its initial built_in_default, which facts_summary() words as "the
  // default".
  if (machine.from_setting) setting.source = TimeoutSource::settings_file;
  setting.warning = std::move(machine.warning);
  return setting;
}

}  // namespace kalvora::cli
