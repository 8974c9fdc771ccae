#pragma once
// Why a call came back empty. The methods answer alike for "no such record"
// and "no reply"; the exchange counters of the thread do not. The tool reads
// them around every call and turns what changed into plain messages and an
// exit status like dig's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/budget.h"
#include "kalvora/diagnostics.h"
#include "kalvora/metrics.h"

namespace kalvora::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoReply = 9;
/// A reader closed the output pipe: the status of a program that the
/// signal ended (128 + SIGPIPE), as grep and cat give it.
inline constexpr int kExitOutputClosed = 141;

/// How a piece of work ended, from best to worst.
enum class Outcome {
  /// Every question was answered; no data and NXDOMAIN are answers.
  answered,
  /// A question got no reply, or there was no name server to ask.
  no_reply,
  /// Anything else went wrong: a server failure, an unreadable input, output
  /// that could not be written.
  failed,
  /// The command line or a batch line could not be understood.
  usage,
  /// The reader of the output went away (a closed pipe): the run ends
  /// quietly, as a filter in a pipeline does.
  output_closed,
};

/// The worst outcome of a run and its exit code: 0, 9, 1 or 2 (141 for a
/// closed output pipe). When several apply, a usage error wins over a
/// failure, and a failure over no reply.
class RunStatus {
 public:
  void note(Outcome outcome);
  Outcome worst() const { return worst_; }
  int exit_code() const;

 private:
  Outcome worst_ = Outcome::answered;
};

/// What went wrong in the DNS exchanges of one call.
struct Diagnosis {
  std::vector<std::string> problems;
  Outcome outcome = Outcome::answered;
  /// Query datagrams the call sent; none means its answer came from a cache.
  std::uint64_t questions_sent = 0;
  /// Questions not asked for a spent budget or a deadline; when not 0, the
  /// last problem says so.
  std::uint64_t questions_cut = 0;
  /// Whether what cut them was time (the time budget or a deadline) rather
  /// than the question budget. Once the questions are spent every later one
  /// is refused for that, so a cut by both began with the question budget.
  bool time_ran_out = false;
};

/// The messages for what the counters say happened between `before` and
/// `after`, naming the server, the time-out and the configuration file from
/// `facts`, and the budget in force from `budget`.
Diagnosis diagnose(const ExchangeCounters& before, const ExchangeCounters& after,
                   const ResolverFacts& facts,
                   const EvaluationBudget& budget = evaluation_budget());

/// "question budget of N exhausted", or "time budget of N ms exhausted"
/// when time ran out, with the count of questions not asked.
std::string budget_problem(std::uint64_t questions_cut, bool time_ran_out,
                           const EvaluationBudget& budget);

/// Reads the counters of the calling thread when made; finish() diagnoses
/// what the thread's exchanges did since.
class ExchangeWatch {
 public:
  ExchangeWatch();
  Diagnosis finish() const;

 private:
  ExchangeCounters start_;
};

/// One line for -v: the counters of the run and the time it took.
std::string run_summary(const ExchangeCounters& counters, std::chrono::milliseconds elapsed);

/// Where the time-out in force came from, for -v.
enum class TimeoutSource { command_line, settings_file, built_in_default };

/// One line for -v: the server asked and the time-out with its source.
std::string facts_summary(const ResolverFacts& facts, std::int32_t timeout_ms,
                          TimeoutSource source);

/// The time-out the thread's questions wait, as the settings give it.
struct TimeoutSetting {
  std::int32_t timeout_ms = 0;
  TimeoutSource source = TimeoutSource::built_in_default;
  /// For a "DNSTimeout" that is no whole number: what the system log is
  /// told, for standard error too; "" otherwise.
  std::string warning;
};

/// Reads the "DNSTimeout" setting of the calling thread's machine as the
/// resolver does; `command_line_ms`, when given, stands in place of it.
TimeoutSetting read_timeout_setting(std::optional<std::int32_t> command_line_ms);

}  // namespace kalvora::cli
