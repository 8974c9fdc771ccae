#pragma once
// Why a call came back empty. The methods answer alike for "no such record"
// and "no reply"; the exchange counters of the thread do not. The tool reads
// them around every call and turns what changed into plain messages and an
// exit status like dig's.

#include <chrono>
#include <string>
#include <vector>

#include "kalvora/diagnostics.h"
#include "kalvora/metrics.h"

namespace kalvora::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoReply = 9;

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
};

/// The worst outcome of a run and its exit code: 0, 9, 1 or 2. When several
/// apply, a usage error wins over a failure, and a failure over no reply.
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
};

/// The messages for what the counters say happened between `before` and
/// `after`, naming the server, the time-out and the configuration file from
/// `facts`.
Diagnosis diagnose(const ExchangeCounters& before, const ExchangeCounters& after,
                   const ResolverFacts& facts);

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

}  // namespace kalvora::cli
