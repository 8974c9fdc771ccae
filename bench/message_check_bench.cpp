// What DMARC adds to the check of a message, registered beside the
// benchmarks of kalvora_bench.cpp when KALVORA_LAB_DIR is set.
//
//   message_check/warm/spf_dkim        check_message with DMARC off, for a
//                                      mix of messages whose answers are
//                                      all held already (SPF's verdict
//                                      cache, the answer cache)
//   message_check/warm/spf_dkim_dmarc  the same mix with DMARC on
//
// Counters per message: datagrams sent and questions that reached the
// exchange (datagrams and answer-cache hits). The DMARC run also shows
// dmarc_added_datagrams: the datagrams of a message with DMARC on minus
// those with it off, over the whole mix, once warm (the goal is 0).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_environment.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"

namespace kb = kalvora::bench;

namespace {

struct MessageCase {
  std::string message;
  std::string mail_from;
};

// From domains of tests/lab/zones/dmarc.example.zone with a record of
// their own, one inherited from the organizational domain, one behind a
// CNAME, and one without any record (a zone of the lab whose negative
// answers carry its SOA, so that they may be cached).
std::vector<MessageCase> message_mix() {
  const char* authors[] = {"a@dmarc.example", "a@mail.dmarc.example", "a@strict.dmarc.example",
                           "a@alias.dmarc.example", "a@elsewhere.dmarc.example", "a@pass.mta.example"};
  std::vector<MessageCase> mix;
  for (const char* author : authors) {
    mix.push_back({std::string("From: <") + author + ">\r\nTo: <b@example.org>\r\nSubject: bench\r\n\r\nHello.\r\n",
                   "bounce@bounce.dmarc.example"});
  }
  return mix;
}

struct Asked {
  std::uint64_t datagrams = 0;
  std::uint64_t questions = 0;
};

Asked check_all(kalvora::DNSClass& dns, const std::vector<MessageCase>& mix, bool dmarc) {
  kalvora::MessageCheckOptions options;
  options.authserv_id = "mx.bench.example";
  options.dmarc = dmarc;
  kalvora::ExchangeCounters before = kalvora::exchange_counters();
  for (const MessageCase& c : mix) {
    benchmark::DoNotOptimize(dns.check_message(c.message, "127.0.0.20", c.mail_from, "mail.dmarc.example", options));
  }
  kalvora::ExchangeCounters after = kalvora::exchange_counters();
  return {after.datagrams_sent - before.datagrams_sent,
          after.datagrams_sent - before.datagrams_sent + after.cache_hits - before.cache_hits};
}

void message_check_warm(benchmark::State& state, const std::string& server, bool dmarc) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    kalvora::DNSClass dns;
    const std::vector<MessageCase> mix = message_mix();
    check_all(dns, mix, true);  // warms every cache, DMARC's questions too
    Asked asked;
    for (auto _ : state) {
      Asked round = check_all(dns, mix, dmarc);
      asked.datagrams += round.datagrams;
      asked.questions += round.questions;
    }
    const double messages = static_cast<double>(state.iterations() * mix.size());
    state.counters["datagrams_per_message"] = static_cast<double>(asked.datagrams) / messages;
    state.counters["questions_per_message"] = static_cast<double>(asked.questions) / messages;
    state.counters["messages_per_round"] = static_cast<double>(mix.size());
    if (dmarc) {
      Asked with = check_all(dns, mix, true);
      Asked without = check_all(dns, mix, false);
      state.counters["dmarc_added_datagrams"] =
          static_cast<double>(with.datagrams) - static_cast<double>(without.datagrams);
      state.counters["dmarc_added_questions"] =
          (static_cast<double>(with.questions) - static_cast<double>(without.questions)) /
          static_cast<double>(mix.size());
    }
  });
}

bool register_message_check_benchmarks() {
  auto lab = kb::lab_servers();
  if (!lab) return false;
  benchmark::RegisterBenchmark("message_check/warm/spf_dkim", message_check_warm, lab->unbound, false)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("message_check/warm/spf_dkim_dmarc", message_check_warm, lab->unbound, true)
      ->Unit(benchmark::kMicrosecond);
  return true;
}

// Registered while the program starts, as BENCHMARK() does.
[[maybe_unused]] const bool registered = register_message_check_benchmarks();

}  // namespace
