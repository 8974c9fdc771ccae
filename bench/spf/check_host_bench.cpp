// check_host (the RFC 7208 verdict) against the lab's warm Unbound, beside
// libspf2 and pyspf on the same mix (bench/spf/spf_mix.h: 480 distinct
// cases); all three answer with RFC 7208's results, so they are compared
// result for result.
//
//   check_host/fresh_objects  each verdict of the mix by a new DNSClass
//   check_host/cache_hits     50 cases repeated on one object: every verdict
//                             from its own cache
//   libspf2/mix, pyspf/mix    the peers, each verdict of the mix
//
// Counters: verdicts_per_second; questions_per_verdict (datagrams the
// component sent); differ (results of a peer unlike the component's). The
// cases on which a peer differs are listed after the figures. Registered
// only inside the lab (KALVORA_LAB_DIR).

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

constexpr std::size_t cache_slice = 50;

struct MixRun {
  std::vector<kb::SpfCase> cases;
  std::vector<std::string> results;
  std::map<std::string, std::vector<std::string>> peer_results;
};

MixRun& mix() {
  static MixRun run;
  return run;
}

std::string result_of(kalvora::DNSClass& dns, const kb::SpfCase& c) {
  // The peers are given the sender's domain as HELO name too.
  return std::string(kalvora::spf_result_name(dns.check_mail_from(c.address, c.sender, c.domain).result));
}

std::vector<std::string> fresh_object_results() {
  std::vector<std::string> results;
  for (const kb::SpfCase& c : mix().cases) {
    kalvora::DNSClass dns;
    results.push_back(result_of(dns, c));
  }
  return results;
}

void check_host_fresh_objects(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    std::uint64_t sent = kb::repeat_fresh_passes(state, fresh_object_results, mix().results);
    kb::count_verdicts(state, mix().cases.size());
    kb::count_questions(state, sent, mix().cases.size());
  });
}

void check_host_cache_hits(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    kb::repeat_held_verdicts(state, mix().cases, cache_slice, result_of,
                             "a verdict that the cache holds asked the DNS");
    kb::count_verdicts(state, 1);
  });
}

std::size_t differences(const std::vector<std::string>& results) {
  std::size_t differ = 0;
  for (std::size_t i = 0; i < results.size(); ++i) differ += results[i] != mix().results[i];
  return differ;
}

void count_peer(benchmark::State& state, const std::vector<std::string>& results) {
  kb::count_verdicts(state, mix().cases.size());
  state.counters["differ"] = static_cast<double>(differences(results));
}

void print_differences() {
  for (const auto& [peer, results] : mix().peer_results) {
    std::size_t shown = 0;
    for (std::size_t i = 0; i < results.size() && shown < 20; ++i) {
      if (results[i] == mix().results[i]) continue;
      const kb::SpfCase& c = mix().cases[i];
      std::printf("%s differs: %s %s (%s): kalvora %s, %s %s\n", peer.c_str(), c.sender.c_str(),
                  c.address.c_str(), c.shape.c_str(), mix().results[i].c_str(), peer.c_str(),
                  results[i].c_str());
      ++shown;
    }
    if (shown == 0) std::printf("%s agrees on all %zu cases\n", peer.c_str(), results.size());
  }
}

void register_benchmarks(const kb::LabServers& lab, bool peers_confined,
                         const std::string& cases_file) {
  const std::string& server = lab.unbound;
  benchmark::RegisterBenchmark("check_host/fresh_objects", check_host_fresh_objects, server)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("check_host/cache_hits", check_host_cache_hits, server);
  kb::register_peer_benchmarks(peers_confined, mix().cases, cases_file, server, mix().peer_results,
                               count_peer);
}

}  // namespace

int main(int argc, char** argv) {
  return kb::run_mix_benchmark(
      argc, argv,
      {"kalvora_check_host_bench", "the check_host benchmarks", ".check-host-cases",
       [] { mix().results = fresh_object_results(); }, register_benchmarks, print_differences},
      mix().cases);
}
