#pragma once
// The calling thread's bounds on DNS questions: the evaluation budget that
// every top-level evaluation runs under, and the deadlines of
// kalvora::QuestionDeadline. The exchange asks question_allowed() before it
// sends anything.

#include <chrono>
#include <cstdint>
#include <optional>

#include "kalvora/budget.h"

namespace kalvora::resolver {

/// The thread's question bounds.
struct QuestionBudgetState {
  /// What a host set with set_evaluation_budget (0 fields: not set).
  EvaluationBudget host_budget;
  /// The earliest deadline in force, on the platform's steady clock.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  /// How deep the evaluations under way are nested (0: none).
  int evaluation_depth = 0;
  /// Counts the outermost evaluations begun on the thread.
  std::uint64_t evaluation_serial = 0;
};

QuestionBudgetState& question_budget_state();

/// Marks a top-level evaluation on the calling thread while it lives.
/// Evaluations nest: only the outermost one starts a new evaluation (a new
/// serial number); the ones inside it join it.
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

}  // namespace kalvora::resolver
