/*
 * Sends finished lines to syslog, standard error or both, and builds the two kinds of line that
 * report decisions and counters. open_log stores the chosen targets in one process-wide object
 * that log_line reads without a lock, so it has to run before other threads log. decision_line and
 * Counters::summary only return text, which the caller passes to log_line.
 */
#include "engine/decision_log.h"

#include <syslog.h>
#include <unistd.h>

#include <mutex>

#include "engine/safe_text.h"

namespace kalvora::mta {
namespace {

LogTargets& targets() {
  static LogTargets current;
  return current;
}

}  // namespace

void open_log(const char* program, LogTargets chosen) {
  targets() = chosen;
  if (chosen.syslog) openlog(program, LOG_PID | LOG_NDELAY, LOG_MAIL);
}

void log_line(int priority, std::string_view line) {
  // The view need not end in a null byte, so its length goes along; the fixed format keeps a
  // percent sign in the line from being read as a conversion.
  if (targets().syslog) syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
  if (targets().standard_error) {
    // One write per line, so that the lines of many threads stay whole.
    std::string text(line);
    text += '\n';
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text.data(), text.size());
  }
}

std::string decision_line(const Request& request, const Decision& decision, std::string_view action) {
  std::string line = "decision client=" + log_value(request.client_address);
  if (!request.client_name.empty()) line += " client_name=" + log_value(request.client_name);
  // An empty sender is still written, since it stands for the null sender.
  line += " helo=" + log_value(request.helo) + " sender=" + log_value(request.sender);
  if (!request.recipient.empty()) line += " recipient=" + log_value(request.recipient);
  line += " checks=\"" + checks_summary(decision) + "\"";
  line += " result=" + std::string(outcome_name(decision.outcome));
  line += " action=" + log_value(action);
  line += " ms=" + std::to_string(decision.elapsed.count());
  return line;
}

void Counters::count(const Decision& decision) {
  ++decisions;
  // The outcome's numeric value is the index, so it must stay below outcome_count.
  ++by_outcome[static_cast<int>(decision.outcome)];
}

std::string Counters::summary() const {
  std::string line = "counters decisions=" + std::to_string(decisions.load());
  for (int i = 0; i < outcome_count; ++i) {
    line += " " + std::string(outcome_name(static_cast<Outcome>(i))) + "=" + std::to_string(by_outcome[i].load());
  }
  line += " queue_full=" + std::to_string(queue_full.load());
  line += " refused_connections=" + std::to_string(refused_connections.load());
  line += " evicted_connections=" + std::to_string(evicted_connections.load());
  line += " bad_requests=" + std::to_string(bad_requests.load());
  line += " decided_from_caches=" + std::to_string(decided_from_caches.load());
  return line;
}

}  // namespace kalvora::mta
