#include "diagnosis.h"

namespace kalvora::cli {
namespace {

std::string counted(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string server_name(const ResolverFacts& facts) {
  return facts.first_name_server.empty() ? std::string("the name server") : facts.first_name_server;
}

std::string times(std::uint64_t count) {
  return count > 1 ? " (" + std::to_string(count) + " questions)" : std::string();
}

}  // namespace

void RunStatus::note(Outcome outcome) {
  if (outcome > worst_) worst_ = outcome;
}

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
  }
  return kExitFailure;
}

Diagnosis diagnose(const ExchangeCounters& before, const ExchangeCounters& after,
                   const ResolverFacts& facts) {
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
    status.note(Outcome::failed);
  }
  diagnosis.outcome = status.worst();
  return diagnosis;
}

ExchangeWatch::ExchangeWatch() : start_(exchange_counters()) {}

Diagnosis ExchangeWatch::finish() const {
  return diagnose(start_, exchange_counters(), resolver_facts());
}

std::string run_summary(const ExchangeCounters& counters, std::chrono::milliseconds elapsed) {
  return counted(counters.datagrams_sent, "datagram", "datagrams") + " sent, " +
         counted(counters.answers_accepted, "answer", "answers") + " accepted, " +
         counted(counters.datagrams_dropped, "stray datagram", "stray datagrams") + " dropped, " +
         counted(counters.timeouts, "time-out", "time-outs") + ", " +
         counted(counters.server_failures, "server failure", "server failures") + ", " +
         counted(counters.no_server, "question", "questions") + " without a name server; " +
         std::to_string(elapsed.count()) + " ms";
}

}  // namespace kalvora::cli
