#include "resolver/question_budget.h"

#include "platform/platform.h"

namespace kalvora {
namespace resolver {

QuestionBudgetState& question_budget_state() {
  thread_local QuestionBudgetState state;
  return state;
}

ScopedEvaluation::ScopedEvaluation() {
  QuestionBudgetState& state = question_budget_state();
  outermost_ = state.evaluation_depth == 0;
  if (outermost_) ++state.evaluation_serial;
  ++state.evaluation_depth;
}

ScopedEvaluation::~ScopedEvaluation() { --question_budget_state().evaluation_depth; }

bool evaluation_active() { return question_budget_state().evaluation_depth > 0; }

std::uint64_t evaluation_serial() { return question_budget_state().evaluation_serial; }

}  // namespace resolver

EvaluationBudget evaluation_budget() { return resolver::question_budget_state().host_budget; }

void set_evaluation_budget(EvaluationBudget budget) {
  resolver::question_budget_state().host_budget = budget;
}

QuestionDeadline::QuestionDeadline(std::chrono::milliseconds from_now)
    : previous_deadline_(0), had_deadline_(false) {
  auto& deadline = resolver::question_budget_state().deadline;
  if (deadline) {
    had_deadline_ = true;
    previous_deadline_ = deadline->time_since_epoch().count();
  }
  auto wanted = platform::current().now() + from_now;
  if (!deadline || wanted < *deadline) deadline = wanted;
}

QuestionDeadline::~QuestionDeadline() {
  auto& deadline = resolver::question_budget_state().deadline;
  if (had_deadline_) {
    deadline = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(previous_deadline_));
  } else {
    deadline.reset();
  }
}

}  // namespace kalvora
