#pragma once
// The main of the Google Benchmark programs that run the SPF mix against
// the lab's Unbound beside the peers: the lab set-up, the confined resolver
// file, the first pass, the figures and the report after them; and the
// benchmarks of the peers, which both programs run alike.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_environment.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "spf_mix.h"

namespace kalvora::bench {

struct MixBenchmark {
  /// The program's name, before its error messages.
  std::string program;
  /// What needs the lab, for the message when it is not there.
  std::string needing_lab;
  /// Ends the name of the file the cases are written to for pyspf.
  std::string cases_file_suffix;
  /// The component's first pass over the mix, on a thread that asks the
  /// lab's Unbound; it also warms Unbound's cache for every benchmark.
  std::function<void()> first_pass;
  /// Registers the benchmarks; the peers only when `peers_confined`.
  std::function<void(const LabServers& lab, bool peers_confined, const std::string& cases_file)>
      register_benchmarks;
  /// Prints what follows the figures.
  std::function<void()> report;
};

/// What a peer's benchmark adds to its counters once the peer has given its
/// results on the whole mix.
using PeerCounters =
    std::function<void(benchmark::State& state, const std::vector<std::string>& results)>;

/// Registers "libspf2/mix" and "pyspf/mix" (three iterations): each peer on
/// every case, in the time the peer measured itself, its results kept in
/// `peer_results` under its name. pyspf reads the cases from `cases_file`
/// and asks `server`. Without `peers_confined` it says that the peers are
/// not run.
void register_peer_benchmarks(bool peers_confined, const std::vector<SpfCase>& cases,
                              const std::string& cases_file,
                              const std::string& server,
                              std::map<std::string, std::vector<std::string>>& peer_results,
                              PeerCounters counters);

/// Sets "verdicts_per_second": `per_iteration` verdicts in each iteration.
void count_verdicts(benchmark::State& state, std::size_t per_iteration);

/// Sets "questions_per_verdict": the datagrams `sent` over the verdicts of
/// all iterations, `per_iteration` in each.
void count_questions(benchmark::State& state, std::uint64_t sent, std::size_t per_iteration);

/// Runs `pass` (the whole mix, a new object per verdict) once per
/// iteration; the benchmark fails when a pass gives verdicts other than
/// `first`, the first pass's. The datagrams that the passes sent.
template <typename Pass, typename Verdicts>
std::uint64_t repeat_fresh_passes(benchmark::State& state, Pass pass, const Verdicts& first) {
  kalvora::ExchangeCounters before = kalvora::exchange_counters();
  for (auto _ : state) {
    if (pass() != first) {
      state.SkipWithError("a verdict changed between runs (a lost answer?)");
      break;
    }
  }
  return kalvora::exchange_counters().datagrams_sent - before.datagrams_sent;
}

/// Repeats the first `slice_size` cases on one object, one verdict per
/// iteration, after a first pass over them: every repeat is answered from
/// what the object holds, and the benchmark fails with `error` when one
/// asked the DNS.
template <typename VerdictOf>
void repeat_held_verdicts(benchmark::State& state, const std::vector<SpfCase>& cases,
                          std::size_t slice_size, VerdictOf verdict_of, const char* error) {
  kalvora::DNSClass dns;
  const std::vector<SpfCase> slice(cases.begin(),
                                   cases.begin() + static_cast<std::ptrdiff_t>(slice_size));
  for (const SpfCase& c : slice) verdict_of(dns, c);
  std::uint64_t sent = kalvora::exchange_counters().datagrams_sent;
  std::size_t turn = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(verdict_of(dns, slice[turn]));
    if (++turn == slice.size()) turn = 0;
  }
  if (kalvora::exchange_counters().datagrams_sent != sent) state.SkipWithError(error);
}

/// Runs `bench` inside the lab on `cases` (filled with the mix here);
/// without the lab it says so and returns 0. The process exit status.
int run_mix_benchmark(int argc, char** argv, const MixBenchmark& bench,
                      std::vector<SpfCase>& cases);

}  // namespace kalvora::bench
