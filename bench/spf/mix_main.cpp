#include "mix_main.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>

#include "spf_peers.h"

namespace kalvora::bench {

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
