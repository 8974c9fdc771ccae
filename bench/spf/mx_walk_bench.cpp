// What asking an mx term's exchangers together saves: check_host on
// records that name 2, 5 and 10 mail exchangers (spfbench.example, the
// client being the last exchanger, so that every address is looked at),
// against the lab's delaying forwarder, which holds every question
// KALVORA_LAB_DELAY_MS before Unbound sees it. The answer cache is off, so
// that every verdict asks the DNS.
//
//   mx_walk/together/N     the exchangers' addresses asked at once, as
//                          check_host does
//   mx_walk/one_by_one/N   the same verdict asking one exchanger after the
//                          other
//
// Counters: questions_per_verdict (datagrams sent) and round_trips (the
// time per verdict in units of the forwarder's delay).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>

#include "bench_environment.h"
#include "kalvora/metrics.h"
#include "kalvora/spf_result.h"
#include "resolver/settings.h"
#include "spf/check_host.h"

namespace kb = kalvora::bench;
using kalvora::resolver::RecordLookup;

namespace {

// check_host's questions with the exchangers' addresses asked one after
// another, as an evaluation without the batch would.
class OneByOneQuestions : public kalvora::spf::ResolverCheckHostQuestions {
 public:
  void addresses_of_each(std::span<const std::string> names, bool v6,
                         const std::function<bool(const RecordLookup&)>& take) override {
    CheckHostQuestions::addresses_of_each(names, v6, take);
  }
};

struct DelayedServer {
  std::string address;
  double delay_ms = 0;
};

void mx_walk(benchmark::State& state, const DelayedServer& server, int exchangers,
             bool together) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server.address), [&] {
    kalvora::resolver::answer_cache_limits().entries = 0;
    kalvora::spf::ResolverCheckHostQuestions batched;
    OneByOneQuestions one_by_one;
    kalvora::spf::CheckHostQuestions& questions =
        together ? static_cast<kalvora::spf::CheckHostQuestions&>(batched) : one_by_one;
    kalvora::spf::CheckHostRequest request;
    request.domain = "mxwalk-" + std::to_string(exchangers) + ".spfbench.example";
    request.ip = "203.0.113." + std::to_string(150 + exchangers);
    request.sender = "postmaster@" + request.domain;
    request.helo = request.domain;
    std::uint64_t sent_before = kalvora::exchange_counters().datagrams_sent;
    for (auto _ : state) {
      kalvora::SpfVerdict verdict = kalvora::spf::check_host(questions, request);
      if (verdict.result != kalvora::SpfResult::pass) {
        state.SkipWithError(("the walk gave " +
                             std::string(kalvora::spf_result_name(verdict.result)) + ", not pass")
                                .c_str());
        break;
      }
    }
    double sent = static_cast<double>(kalvora::exchange_counters().datagrams_sent - sent_before);
    state.counters["questions_per_verdict"] =
        benchmark::Counter(sent, benchmark::Counter::kAvgIterations);
  });
}

void report_round_trips(benchmark::State& state, const DelayedServer& server, int exchangers,
                        bool together) {
  auto start = std::chrono::steady_clock::now();
  mx_walk(state, server, exchangers, together);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  // The time per verdict in units of the forwarder's delay.
  state.counters["round_trips"] =
      took.count() / server.delay_ms / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1));
}

DelayedServer delayed_server() {
  const char* address = std::getenv("KALVORA_LAB_DELAYED");
  const char* delay = std::getenv("KALVORA_LAB_DELAY_MS");
  if (!address || !delay || !kb::lab_servers()) {
    throw std::runtime_error("run inside tests/lab/with-lab with KALVORA_LAB_DELAY_MS set");
  }
  DelayedServer server{address, std::atof(delay)};
  if (server.address.rfind("127.", 0) != 0) {
    throw std::runtime_error(server.address + " is not a loopback address");
  }
  if (server.delay_ms <= 0) throw std::runtime_error("KALVORA_LAB_DELAY_MS must be above 0");
  return server;
}

void register_benchmarks(const DelayedServer& server) {
  for (int exchangers : {2, 5, 10}) {
    for (bool together : {true, false}) {
      std::string name = std::string("mx_walk/") + (together ? "together/" : "one_by_one/") +
                         std::to_string(exchangers);
      benchmark::RegisterBenchmark(name.c_str(), report_round_trips, server, exchangers, together)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    kb::prepare_environment();
    register_benchmarks(delayed_server());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kalvora_mx_walk_bench: %s\n", error.what());
    kb::remove_environment();
    return 1;
  }
  kb::remove_environment();
  return 0;
}
