#pragma once
// Bounds on what one verdict may cost. A record, a chain of includes and
// redirects or a chain of Caller-ID references can ask for any number of
// DNS questions, and every question may wait out the whole time-out; in a
// mail server's SMTP path that would hold a thread for hours. Every
// top-level evaluation (eval_spf, check_spf, get_redirect, eval_cid,
// check_cid, eval_header_for_spf) therefore runs under an evaluation
// budget, and a host may put a deadline of its own over any stretch of
// work.

#include <chrono>
#include <cstdint>

#include "kalvora/export.h"

namespace kalvora {

/// What one top-level evaluation may spend, counted over everything it
/// asks: records, includes, redirects, macros, references and the fan-out
/// of mail exchangers. When either runs out, the terms that would ask
/// match nothing and the evaluation finishes with those that ask nothing;
/// each question not asked counts in ExchangeCounters::budget_exhausted.
struct EvaluationBudget {
  /// DNS questions one evaluation may send.
  std::uint32_t questions = 0;
  /// Milliseconds one evaluation may take.
  std::int32_t time_ms = 0;

  friend bool operator==(const EvaluationBudget&, const EvaluationBudget&) = default;
};

/// The budget in force on the calling thread, field by field: the one a
/// host set with set_evaluation_budget, else the settings
/// "DNSQuestionBudget" and "DNSTimeBudget" beside "DNSTimeout" (read at the
/// thread's first question), else the defaults: 150 questions, and three
/// times the DNS time-out in force.
KALVORA_API EvaluationBudget evaluation_budget();

/// Sets the calling thread's budget for the evaluations that start after
/// the call. A field of 0 keeps the setting or the default.
KALVORA_API void set_evaluation_budget(EvaluationBudget budget);

/// While it lives, no DNS question of the calling thread is sent after the
/// deadline, and no wait for an answer lasts beyond it. Deadlines nest: the
/// earliest in force holds. A question refused for it counts in
/// ExchangeCounters::budget_exhausted.
class KALVORA_API QuestionDeadline {
 public:
  explicit QuestionDeadline(std::chrono::milliseconds from_now);
  ~QuestionDeadline();
  QuestionDeadline(const QuestionDeadline&) = delete;
  QuestionDeadline& operator=(const QuestionDeadline&) = delete;

  /// Whether this deadline's own time (not an earlier one it nests in) has
  /// come, on the clock the questions are timed by.
  bool passed() const;

 private:
  std::int64_t previous_deadline_;
  bool had_deadline_;
  std::int64_t own_deadline_;
};

}  // namespace kalvora
