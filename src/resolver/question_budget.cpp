/*
 * Decides whether the calling thread may ask another DNS question and how long it may wait for the
 * answer. A ScopedEvaluation opens a count in the thread's state; question_admitted starts its
 * clock and charges it, and answer_wait_within cuts a wait to the time left. Both judge time by
 * earliest_deadline, which joins the evaluation's time budget with a QuestionDeadline in force.
 * Limits are worked out anew on each call, so a changed host budget acts on an evaluation already
 * under way.
 */
#include "resolver/question_budget.h"

#include <algorithm>
#include <limits>

#include "platform/platform.h"
#include "resolver/diagnostics.h"
#include "resolver/settings.h"

namespace kalvora {
namespace resolver {
namespace {

using Clock = std::chrono::steady_clock;

std::int32_t timeout_in_force_ms() {
  std::int32_t timeout = resolver_settings().dns_timeout_ms;
  return timeout == 0 ? default_dns_timeout_ms : timeout;
}

// The host's choice, else the setting, else the default, field by field.
EvaluationBudget budget_in_force() {
  const QuestionBudgetState& state = question_budget_state();
  EvaluationBudget budget = state.host_budget;
  if (budget.questions == 0) budget.questions = state.setting_budget.questions;
  if (budget.questions == 0) budget.questions = default_question_budget;
  if (budget.time_ms <= 0) budget.time_ms = state.setting_budget.time_ms;
  if (budget.time_ms <= 0) {
    // Multiplied in 64 bits and then capped, since a long time-out times the factor can pass the
    // 32-bit range.
    std::int64_t derived = std::int64_t{default_time_budget_timeouts} * timeout_in_force_ms();
    budget.time_ms = static_cast<std::int32_t>(
        std::min<std::int64_t>(derived, std::numeric_limits<std::int32_t>::max()));
  }
  return budget;
}

// The earliest of the host's deadline and the evaluation's time budget.
std::optional<Clock::time_point> earliest_deadline() {
  const QuestionBudgetState& state = question_budget_state();
  std::optional<Clock::time_point> earliest = state.deadline;
  // Until the first question sets the start, evaluation_start may be left from an earlier
  // evaluation, so no time limit is drawn from it.
  if (state.evaluation_depth > 0 && state.evaluation_started) {
    Clock::time_point spent_at =
        state.evaluation_start + std::chrono::milliseconds(budget_in_force().time_ms);
    if (!earliest || spent_at < *earliest) earliest = spent_at;
  }
  return earliest;
}

template <typename Field>
Field saturated(std::int64_t value) {
  // Only the upper end is capped, as the callers pass nothing negative: 5000000000 becomes
  // 4294967295 for a 32-bit unsigned field.
  return static_cast<Field>(std::min<std::int64_t>(value, std::numeric_limits<Field>::max()));
}

// One setting: its number, or 0 (not set) with a log entry when the text is
// unreadable.
std::int64_t budget_setting(const char* name, std::string_view fallback) {
  auto text = platform::current().read_machine_setting(settings_root_name(), name);
  std::optional<std::int64_t> number = budget_setting_number(text.value_or(""));
  if (!number) report_unreadable_setting(name, text.value_or(""), fallback);
  return number.value_or(0);
}

}  // namespace

QuestionBudgetState& question_budget_state() {
  thread_local QuestionBudgetState state;
  return state;
}

ScopedEvaluation::ScopedEvaluation() {
  QuestionBudgetState& state = question_budget_state();
  outermost_ = state.evaluation_depth == 0;
  // A nested evaluation resets nothing and spends the outer one's budget.
  if (outermost_) {
    ++state.evaluation_serial;
    state.evaluation_started = false;
    state.evaluation_questions = 0;
  }
  ++state.evaluation_depth;
}

ScopedEvaluation::~ScopedEvaluation() { --question_budget_state().evaluation_depth; }

bool evaluation_active() { return question_budget_state().evaluation_depth > 0; }

std::uint64_t evaluation_serial() { return question_budget_state().evaluation_serial; }

bool question_admitted(ExchangeCounters& counters) {
  QuestionBudgetState& state = question_budget_state();
  Clock::time_point now = platform::current().now();
  if (state.evaluation_depth > 0 && !state.evaluation_started) {
    state.evaluation_start = now;
    state.evaluation_started = true;
  }
  std::optional<Clock::time_point> deadline = earliest_deadline();
  bool out_of_time = deadline && now >= *deadline;
  // With a budget of 3, the counts 0, 1 and 2 pass and the fourth question is refused.
  bool out_of_questions =
      state.evaluation_depth > 0 && state.evaluation_questions >= budget_in_force().questions;
  if (out_of_time || out_of_questions) {
    ++counters.budget_exhausted;
    // Lack of time raises both counters, even when the questions have run out too.
    if (out_of_time) ++counters.time_budget_exhausted;
    return false;
  }
  if (state.evaluation_depth > 0) ++state.evaluation_questions;
  return true;
}

std::chrono::milliseconds answer_wait_within(std::chrono::milliseconds timeout) {
  std::optional<Clock::time_point> deadline = earliest_deadline();
  if (!deadline) return timeout;
  // Rounded up so that 0.4 ms left gives a wait of 1 ms instead of 0; a deadline already past
  // gives a negative rest, which becomes 0. The clamp needs a time-out that is not negative.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - platform::current().now());
  return std::clamp(left, std::chrono::milliseconds(0), timeout);
}

std::optional<std::int64_t> budget_setting_number(std::string_view setting) {
  std::optional<std::int64_t> number = dns_timeout_number(setting);
  if (!number || *number < 0) return std::nullopt;
  return number;
}

void read_budget_settings() {
  QuestionBudgetState& state = question_budget_state();
  // Each thread reads its settings, and reports unreadable ones, once; later changes to them do
  // not reach it.
  if (state.settings_read) return;
  state.settings_read = true;
  EvaluationBudget& read = state.setting_budget;
  read.questions = saturated<std::uint32_t>(
      budget_setting("DNSQuestionBudget",
                     "the question budget is " + std::to_string(default_question_budget) +
                         " questions per evaluation"));
  read.time_ms = saturated<std::int32_t>(budget_setting(
      "DNSTimeBudget", "the time budget is " + std::to_string(default_time_budget_timeouts) +
                           " DNS time-outs per evaluation"));
}

}  // namespace resolver

EvaluationBudget evaluation_budget() { return resolver::budget_in_force(); }

void set_evaluation_budget(EvaluationBudget budget) {
  resolver::question_budget_state().host_budget = budget;
}

QuestionDeadline::QuestionDeadline(std::chrono::milliseconds from_now)
    : previous_deadline_(0), had_deadline_(false), own_deadline_(0) {
  auto& deadline = resolver::question_budget_state().deadline;
  if (deadline) {
    had_deadline_ = true;
    previous_deadline_ = deadline->time_since_epoch().count();
  }
  auto wanted = platform::current().now() + from_now;
  own_deadline_ = wanted.time_since_epoch().count();
  // The deadline in force can only be brought forward: 500 ms inside an outer 100 ms leaves the
  // outer one standing, while passed() still goes by this object's own 500 ms.
  if (!deadline || wanted < *deadline) deadline = wanted;
}

bool QuestionDeadline::passed() const {
  return platform::current().now().time_since_epoch().count() >= own_deadline_;
}

// Puts back what the constructor found, so nested deadlines must end in reverse order and on the
// thread that made them.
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
