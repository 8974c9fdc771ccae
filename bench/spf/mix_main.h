#pragma once
// The main of the Google Benchmark programs that run the SPF mix against
// the lab's Unbound beside the peers: the lab set-up, the confined resolver
// file, the first pass, the figures and the report after them.

#include <functional>
#include <string>
#include <vector>

#include "bench_environment.h"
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

/// Runs `bench` inside the lab on `cases` (filled with the mix here);
/// without the lab it says so and returns 0. The process exit status.
int run_mix_benchmark(int argc, char** argv, const MixBenchmark& bench,
                      std::vector<SpfCase>& cases);

}  // namespace kalvora::bench
