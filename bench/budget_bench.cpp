// What one hostile verdict costs, against the lab's zone budget.example,
// registered beside the benchmarks of kalvora_bench.cpp when
// KALVORA_LAB_DIR is set. Each iteration is one verdict of a new DNSClass,
// so that no cache of the object helps; questions_per_verdict and
// refused_per_verdict come from the exchange counters.
//
//   hostile/eval_spf_fanout      28 includes whose mail exchanger terms fan
//                                out into thousands of questions unbounded
//   hostile/eval_header_fanout   the same through a two-line header
//   hostile/eval_cid_fanout      nine references to records of 75 <mx/>
//   hostile/eval_spf_silent      ten terms into a zone whose server never
//                                answers (the benchmarks' time-out is 2 s,
//                                so the time budget is 6 s)
//   hostile/eval_spf_deep        a legitimate policy four includes deep,
//                                for comparison

#include <benchmark/benchmark.h>

#include <string>

#include "bench_environment.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"

namespace kb = kalvora::bench;

namespace {

const std::string fan_out_header =
    "Received: from relay.example (relay.example [203.0.113.99])\r\n"
    "From: Mallory <mallory@fanout.budget.example>\r\n"
    "\r\n";

using Verdict = bool (*)(kalvora::DNSClass&);

void hostile_verdict(benchmark::State& state, const std::string& server, Verdict verdict) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    kalvora::ExchangeCounters before = kalvora::exchange_counters();
    for (auto _ : state) {
      kalvora::DNSClass dns;
      benchmark::DoNotOptimize(verdict(dns));
    }
    kalvora::ExchangeCounters after = kalvora::exchange_counters();
    auto per_verdict = [&](std::uint64_t count) {
      return benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
    };
    state.counters["questions_per_verdict"] = per_verdict(after.datagrams_sent - before.datagrams_sent);
    state.counters["refused_per_verdict"] = per_verdict(after.budget_exhausted - before.budget_exhausted);
  });
}

bool register_budget_benchmarks() {
  auto lab = kb::lab_servers();
  if (!lab) return false;
  const struct {
    const char* name;
    Verdict verdict;
    int iterations;
  } cases[] = {
      {"hostile/eval_spf_fanout",
       [](kalvora::DNSClass& dns) { return dns.eval_spf("fanout.budget.example", "203.0.113.99", "", "", ""); },
       0},
      {"hostile/eval_header_fanout",
       [](kalvora::DNSClass& dns) { return dns.eval_header_for_spf(fan_out_header, "", "", ""); }, 0},
      {"hostile/eval_cid_fanout",
       [](kalvora::DNSClass& dns) { return dns.eval_cid("cid.budget.example", "203.0.113.99", "", "", ""); },
       0},
      {"hostile/eval_spf_silent",
       [](kalvora::DNSClass& dns) { return dns.eval_spf("silent.budget.example", "203.0.113.99", "", "", ""); },
       2},
      {"hostile/eval_spf_deep",
       [](kalvora::DNSClass& dns) { return dns.eval_spf("deep.budget.example", "203.0.113.210", "", "", ""); },
       0},
  };
  for (const auto& c : cases) {
    auto* registered = benchmark::RegisterBenchmark(c.name, hostile_verdict, lab->unbound, c.verdict)
                           ->UseRealTime()
                           ->Unit(benchmark::kMillisecond);
    if (c.iterations != 0) registered->Iterations(c.iterations);
  }
  return true;
}

// Registered while the program starts, as BENCHMARK() does.
[[maybe_unused]] const bool registered = register_budget_benchmarks();

}  // namespace
