#pragma once
// The daemons' log: one line per decision (client, HELO, sender, checks,
// outcome, action, time) and one per refused or broken connection, to
// syslog (facility mail) and, in the foreground, to standard error. Every
// value from outside is quoted and escaped (safe_text.h).

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/config.h"
#include "engine/decision.h"

namespace kalvora::mta {

/// Where log lines go.
struct LogTargets {
  bool syslog = true;
  bool standard_error = false;
};

/// Opens syslog under `program` when the targets name it.
void open_log(const char* program, LogTargets targets);

/// Writes one line at syslog level `priority` (LOG_INFO, LOG_WARNING, ...).
void log_line(int priority, std::string_view line);

/// The log line of one decision.
std::string decision_line(const Request& request, const Decision& decision, std::string_view action);

/// Counters of one daemon, safe to bump from any thread.
struct Counters {
  std::atomic<std::uint64_t> decisions{0};
  std::atomic<std::uint64_t> by_outcome[outcome_count]{};
  std::atomic<std::uint64_t> queue_full{0};
  std::atomic<std::uint64_t> refused_connections{0};
  std::atomic<std::uint64_t> evicted_connections{0};
  std::atomic<std::uint64_t> bad_requests{0};
  /// Decisions made from the caches where the request was read, without
  /// a worker.
  std::atomic<std::uint64_t> decided_from_caches{0};

  /// Counts one decision under its outcome.
  void count(const Decision& decision);
  /// The counters as one log line.
  std::string summary() const;
};

}  // namespace kalvora::mta
