// Benchmarks of the SPF verdict against the lab's warm Unbound, beside two
// peers on the same mix (bench/spf/spf_mix.h: 480 distinct cases).
//
//   eval_spf/fresh_objects   each verdict of the mix by a new DNSClass
//   eval_spf/one_object      the mix repeated on one DNSClass; the mix is
//                            larger than its policy ring, so most verdicts
//                            are evaluated again
//   eval_spf/ring_hits       50 cases of the mix repeated on one object:
//                            every verdict from its policy ring
//   eval_spf/memo_hit        one question repeated: the verdict from the memo
//   libspf2/mix, pyspf/mix   the peers, each verdict of the mix
//
// Counters: verdicts_per_second; questions_per_verdict (datagrams the
// component sent); differ (verdicts of a peer that differ from the
// component's, a peer accepting anything but fail and softfail). A table of
// the differences by record shape follows the figures. Registered only
// inside the lab (KALVORA_LAB_DIR); the peers only once /etc/resolv.conf
// names the lab's Unbound for this process alone.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_environment.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "mix_main.h"
#include "spf_mix.h"
#include "spf_peers.h"

namespace kb = kalvora::bench;

namespace {

constexpr std::size_t ring_slice = 50;

struct MixRun {
  std::vector<kb::SpfCase> cases;
  /// The component's verdicts on fresh objects.
  std::vector<bool> verdicts;
  std::map<std::string, std::vector<std::string>> peer_results;
};

MixRun& mix() {
  static MixRun run;
  return run;
}

bool verdict_of(kalvora::DNSClass& dns, const kb::SpfCase& c) {
  return dns.eval_spf(c.sender, c.address, "", "", "");
}

std::vector<bool> fresh_object_verdicts() {
  std::vector<bool> verdicts;
  for (const kb::SpfCase& c : mix().cases) {
    kalvora::DNSClass dns;
    verdicts.push_back(verdict_of(dns, c));
  }
  return verdicts;
}

void eval_spf_fresh_objects(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    std::uint64_t sent = kb::repeat_fresh_passes(state, fresh_object_verdicts, mix().verdicts);
    kb::count_verdicts(state, mix().cases.size());
    kb::count_questions(state, sent, mix().cases.size());
  });
}

void eval_spf_one_object(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    kalvora::DNSClass dns;
    kalvora::ExchangeCounters before = kalvora::exchange_counters();
    for (auto _ : state) {
      for (const kb::SpfCase& c : mix().cases) benchmark::DoNotOptimize(verdict_of(dns, c));
    }
    kalvora::ExchangeCounters after = kalvora::exchange_counters();
    kb::count_verdicts(state, mix().cases.size());
    kb::count_questions(state, after.datagrams_sent - before.datagrams_sent, mix().cases.size());
  });
}

void eval_spf_ring_hits(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    kb::repeat_held_verdicts(state, mix().cases, ring_slice, verdict_of,
                             "a verdict that the ring holds asked the DNS");
    kb::count_verdicts(state, 1);
  });
}

void eval_spf_memo_hit(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    kalvora::DNSClass dns;
    const kb::SpfCase& c = mix().cases.front();
    verdict_of(dns, c);
    for (auto _ : state) benchmark::DoNotOptimize(verdict_of(dns, c));
    kb::count_verdicts(state, 1);
  });
}

std::size_t differences(const std::vector<std::string>& results) {
  std::size_t differ = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (kb::peer_accepts(results[i]) != mix().verdicts[i]) ++differ;
  }
  return differ;
}

void count_peer(benchmark::State& state, const std::vector<std::string>& results) {
  kb::count_verdicts(state, mix().cases.size());
  state.counters["differ"] = static_cast<double>(differences(results));
}

void print_differences_by_shape() {
  const MixRun& run = mix();
  if (run.peer_results.empty()) return;
  std::map<std::string, std::map<std::string, int>> table;
  for (std::size_t i = 0; i < run.cases.size(); ++i) {
    auto& row = table[run.cases[i].shape];
    ++row["cases"];
    if (run.verdicts[i]) ++row["accepted"];
    for (const auto& [peer, results] : run.peer_results) {
      if (kb::peer_accepts(results[i]) != run.verdicts[i]) ++row[peer + " differ"];
    }
  }
  std::printf("\n%-8s %6s %9s", "shape", "cases", "accepted");
  for (const auto& [peer, results] : run.peer_results) std::printf(" %15s", (peer + " differ").c_str());
  std::printf("\n");
  for (auto& [shape, row] : table) {
    std::printf("%-8s %6d %9d", shape.c_str(), row["cases"], row["accepted"]);
    for (const auto& [peer, results] : run.peer_results) std::printf(" %15d", row[peer + " differ"]);
    std::printf("\n");
  }
}

void register_benchmarks(const kb::LabServers& lab, bool peers_confined,
                         const std::string& cases_file) {
  const std::string& server = lab.unbound;
  benchmark::RegisterBenchmark("eval_spf/fresh_objects", eval_spf_fresh_objects, server)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("eval_spf/one_object", eval_spf_one_object, server)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("eval_spf/ring_hits", eval_spf_ring_hits, server);
  benchmark::RegisterBenchmark("eval_spf/memo_hit", eval_spf_memo_hit, server);
  kb::register_peer_benchmarks(peers_confined, mix().cases, cases_file, server, mix().peer_results,
                               count_peer);
}

}  // namespace

int main(int argc, char** argv) {
  return kb::run_mix_benchmark(
      argc, argv,
      {"kalvora_spf_bench", "the SPF benchmarks", ".cases",
       [] { mix().verdicts = fresh_object_verdicts(); }, register_benchmarks,
       print_differences_by_shape},
      mix().cases);
}
