#pragma once
// The calling thread's bounds on DNS questions: the evaluation budget that
// every top-level evaluation runs under, and the deadlines of
// kalvora::QuestionDeadline. The exchange asks question_admitted() before it
// sends anything, and bounds its wait for an answer by answer_wait_within().

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kalvora/budget.h"
#include "kalvora/metrics.h"

namespace kalvora::resolver {

/// Questions one evaluation may send unless a setting or the host says
/// otherwise. A policy within the usual limits of SPF (ten terms that ask,
/// ten mail exchangers each) needs about 110; real policies ask well under
/// 50.
inline constexpr std::uint32_t default_question_budget = 150;
/// Without a setting or a host's choice, one evaluation may take this many
/// DNS time-outs.
inline constexpr std::int32_t default_time_budget_timeouts = 3;

/// The thread's question bounds.
struct QuestionBudgetState {
  /// What a host set with set_evaluation_budget (0 fields: not set).
  EvaluationBudget host_budget;
  /// What the settings "DNSQuestionBudget" and "DNSTimeBudget" give (0
  /// fields: not set), read at the first name-server discovery.
  EvaluationBudget setting_budget;
  bool settings_read = false;
  /// The earliest deadline in force, on the platform's steady clock.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// How deep the evaluations under way are nested (0: none).
  int evaluation_depth = 0;
  /// Counts the outermost evaluations begun on the thread.
  std::uint64_t evaluation_serial = 0;
  /// When the evaluation under way asked its first question (its time is
  /// counted from there), whether it has asked one, and how many so far.
  std::chrono::steady_clock::time_point evaluation_start{};
  bool evaluation_started = false;
  std::uint32_t evaluation_questions = 0;
};

QuestionBudgetState& question_budget_state();

/// Marks a top-level evaluation on the calling thread while it lives.
/// Evaluations nest: only the outermost one starts a new evaluation (a new
/// serial number, its questions counted from zero, its time from its first
/// question); the ones inside it join it and share its budget. Making one
/// reads no clock: an evaluation answered from a memo asks nothing and
/// costs no more than the look at the memo.
class ScopedEvaluation {
 public:
  ScopedEvaluation();
  ~ScopedEvaluation();
  ScopedEvaluation(const ScopedEvaluation&) = delete;
  ScopedEvaluation& operator=(const ScopedEvaluation&) = delete;

  /// Whether this scope started the evaluation (it was the outermost).
  bool outermost() const { return outermost_; }

 private:
  bool outermost_;
};

/// Whether a top-level evaluation is under way on the calling thread.
bool evaluation_active();
/// The serial number of the evaluation under way, or of the last one; a new
/// outermost evaluation gets the next number.
std::uint64_t evaluation_serial();

/// The gate in front of every datagram. Refuses the question, counting it
/// in `counters.budget_exhausted`, when a QuestionDeadline has passed or
/// when the evaluation under way has sent its budget of questions or run
/// past its time budget; otherwise counts it against the evaluation.
bool question_admitted(ExchangeCounters& counters);

/// `timeout`, or less when a deadline in force (a QuestionDeadline, the
/// evaluation's time budget) comes sooner; never negative.
std::chrono::milliseconds answer_wait_within(std::chrono::milliseconds timeout);

/// The number a "DNSQuestionBudget" or "DNSTimeBudget" text gives: 0 for
/// empty text (no setting), nothing for text that is no whole number of at
/// least 0; beyond the 32-bit range it saturates.
std::optional<std::int64_t> budget_setting_number(std::string_view setting);

/// Reads "DNSQuestionBudget" and "DNSTimeBudget" under the settings root
/// into the thread's state, and reports an unreadable one in the system log;
/// does nothing once they are read. A time-out that the host set does not
/// keep them from being read.
void read_budget_settings();

}  // namespace kalvora::resolver
