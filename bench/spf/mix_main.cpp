/*
 * Drives a benchmark program from lab set-up to final report and times the peer SPF
 * implementations on the same cases. The caller's case vector is filled first, then the first pass
 * runs, and only then are benchmarks registered and run. Peer runs leave their results in a map
 * shared with the caller, which the counters and the closing report can read.
 */
#include "mix_main.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "spf_peers.h"

namespace kalvora::bench {
namespace {

using PeerResults = std::map<std::string, std::vector<std::string>>;

void peer_mix(benchmark::State& state, const std::string& peer,
              const std::function<std::optional<PeerRun>()>& run, std::size_t case_count,
              PeerResults& peer_results, const PeerCounters& counters) {
  for (auto _ : state) {
    std::optional<PeerRun> done = run();
    // Counters may compare results case by case, so a run with a missing or surplus result is
    // refused before it is stored.
    if (!done || done->results.size() != case_count) {
      state.SkipWithError((peer + " did not run").c_str());
      return;
    }
    // The peer's own measurement is the iteration's time, which is why both registrations use
    // UseManualTime.
    state.SetIterationTime(done->seconds);
    peer_results[peer] = std::move(done->results);
  }
  counters(state, peer_results[peer]);
}

}  // namespace

void count_verdicts(benchmark::State& state, std::size_t per_iteration) {
  // kIsRate divides the total by the elapsed time: 3 iterations of 480 verdicts in 2 seconds give
  // 720.
  state.counters["verdicts_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * per_iteration), benchmark::Counter::kIsRate);
}

void count_questions(benchmark::State& state, std::uint64_t sent, std::size_t per_iteration) {
  double verdicts = static_cast<double>(state.iterations() * per_iteration);
  // With no completed verdicts the figure is 0 instead of a division by zero; 960 datagrams over 2
  // iterations of 480 give 1.
  state.counters["questions_per_verdict"] = verdicts > 0 ? static_cast<double>(sent) / verdicts : 0;
}

void register_peer_benchmarks(bool peers_confined, const std::vector<SpfCase>& cases,
                              const std::string& cases_file, const std::string& server,
                              PeerResults& peer_results, PeerCounters counters) {
  if (!peers_confined) {
    std::fprintf(stderr, "/etc/resolv.conf cannot be pointed at the lab here: the peers are not run\n");
    return;
  }
  // The lambdas run long after this function returns, so cases and peer_results, held by
  // reference, must outlive the benchmark run.
  benchmark::RegisterBenchmark("libspf2/mix",
                               [&cases, &peer_results, counters](benchmark::State& state) {
                                 peer_mix(state, "libspf2", [&cases] { return run_libspf2(cases); },
                                          cases.size(), peer_results, counters);
                               })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(
      "pyspf/mix",
      [&cases, &peer_results, counters, cases_file, server](benchmark::State& state) {
        peer_mix(state, "pyspf", [cases_file, server] { return run_pyspf(cases_file, server); },
                 cases.size(), peer_results, counters);
      })
      ->UseManualTime()
      ->Iterations(3)
      ->Unit(benchmark::kMillisecond);
}

int run_mix_benchmark(int argc, char** argv, const MixBenchmark& bench,
                      std::vector<SpfCase>& cases) {
  try {
    prepare_environment();
    auto lab = lab_servers();
    if (!lab) {
      std::fprintf(stderr, "KALVORA_LAB_DIR is not set: %s need the lab\n", bench.needing_lab.c_str());
      remove_environment();
      return 0;
    }
    // Before any thread: the mount namespace is per process.
    bool peers_confined = confine_system_resolver(resolv_conf_for(lab->unbound));
    // Filled in place because the first pass and the benchmarks read this same vector.
    cases = spf_mix();
    run_on_fresh_thread(resolv_conf_for(lab->unbound), bench.first_pass);
    std::string cases_file = resolv_conf_for(lab->unbound) + bench.cases_file_suffix;
    write_cases(cases, cases_file);
    bench.register_benchmarks(*lab, peers_confined, cases_file);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench.report();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", bench.program.c_str(), error.what());
    remove_environment();
    return 1;
  }
  remove_environment();
  return 0;
}

}  // namespace kalvora::bench
