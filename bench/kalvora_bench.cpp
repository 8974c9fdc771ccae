// Benchmarks of the component's DNS paths.
//
//   get_a_records_miss/<server>   a DNSClass asking a name it has never seen,
//                                 answered by the lab's wildcard
//                                 *.bench.example.com A 192.0.2.1
//   udp_floor/<server>/...        the same question as a bare UDP round trip,
//                                 with a fresh socket per question or one
//                                 socket kept
//   cares/<server>/...            the same question through c-ares 1.18, by
//                                 default and with its socket kept open
//                                 (built with KALVORA_BENCH_CARES)
//   threads16/...                 16 threads asking NSD at once, each with
//                                 its own DNSClass or its own kept-socket
//                                 floor: queries per second (items_per_second);
//                                 with-lab runs KALVORA_LAB_NSD_SERVER_COUNT
//                                 NSD processes, scripts/bench asks for 4
//   get_a_records_memo_hit        the same name twice in a row
//   has_mx_ring_hit, PTR_Query_ring_hit
//                                 a few questions in turn: the memo misses,
//                                 the object's answer ring answers
//   decode_mx_answers_2048        a 2048-byte MX answer decoded and sorted
//
// <server> is nsd (authoritative, KALVORA_LAB_NSD) or unbound (recursive,
// KALVORA_LAB_UNBOUND, whose stub zone sends every fresh name on to NSD).
// The lab benchmarks are registered only when KALVORA_LAB_DIR is set.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <exception>
#include <string>

#include "bench_environment.h"
#include "kalvora/dns_class.h"
#include "mx_message.h"
#include "resolver/answer_decode.h"
#include "udp_probe.h"
#ifdef KALVORA_BENCH_WITH_CARES
#include "cares_probe.h"
#endif

namespace kb = kalvora::bench;

namespace {

constexpr const char* bench_zone = "bench.example.com";
constexpr const char* wildcard_address = "192.0.2.1";
// Thousands of questions a second from one address trip NSD's response rate
// limiting, which drops or truncates answers; the lab must switch it off.
constexpr const char* lost_answer_hint = " (a lost answer: is NSD's rrl-ratelimit 0?)";

bool is_wildcard_answer(const kalvora::StringArray& answer) {
  return answer.size() == 2 && answer[0] == wildcard_address && answer[1] == wildcard_address;
}

void udp_floor(benchmark::State& state, const std::string& server, bool fresh_socket) {
  kb::UdpProbe probe(server);
  for (auto _ : state) {
    std::string name = kb::fresh_name("f", bench_zone);
    if (!probe.ask(name, fresh_socket)) {
      state.SkipWithError(("no answer from " + server + " for " + name + lost_answer_hint).c_str());
      break;
    }
  }
}

void get_a_records_miss(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    kalvora::DNSClass dns;
    // The first question of the thread discovers the server.
    if (!is_wildcard_answer(dns.get_a_records(kb::fresh_name("w", bench_zone)))) {
      state.SkipWithError(("the wildcard does not answer through " + server).c_str());
      return;
    }
    for (auto _ : state) {
      std::string name = kb::fresh_name("m", bench_zone);
      auto answer = dns.get_a_records(name);
      if (!is_wildcard_answer(answer)) {
        state.SkipWithError(
            ("no wildcard answer from " + server + " for " + name + lost_answer_hint).c_str());
        break;
      }
    }
  });
}

#ifdef KALVORA_BENCH_WITH_CARES
void cares_lookup(benchmark::State& state, const std::string& server, bool keep_socket_open) {
  kb::CaresProbe probe(server, keep_socket_open);
  for (auto _ : state) {
    std::string name = kb::fresh_name("c", bench_zone);
    if (!probe.ask(name)) {
      state.SkipWithError(("c-ares got no answer from " + server + " for " + name).c_str());
      break;
    }
  }
}
#endif

// The resolver file of the threaded benchmarks: every benchmark thread
// discovers its server at its first question, and Setup cannot carry it.
std::string threaded_resolv_conf;

void point_threads_at_server(const benchmark::State&) {
  setenv("KALVORA_RESOLV_CONF", threaded_resolv_conf.c_str(), 1);
}

void point_threads_nowhere(const benchmark::State&) {
  setenv("KALVORA_RESOLV_CONF", kb::resolv_conf_for("").c_str(), 1);
}

void threaded_udp_floor(benchmark::State& state, const std::string& server) {
  kb::UdpProbe probe(server);
  for (auto _ : state) {
    if (!probe.ask(kb::fresh_name("t", bench_zone), false)) {
      state.SkipWithError(("no answer from " + server + lost_answer_hint).c_str());
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void threaded_miss(benchmark::State& state) {
  kalvora::DNSClass dns;
  if (!is_wildcard_answer(dns.get_a_records(kb::fresh_name("w", bench_zone)))) {
    state.SkipWithError("the wildcard does not answer");
  }
  for (auto _ : state) {
    if (!is_wildcard_answer(dns.get_a_records(kb::fresh_name("t", bench_zone)))) {
      state.SkipWithError(lost_answer_hint);
      break;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// The hit benchmarks without a lab server ask texts that are never sent
// (names of fewer than five characters, addresses of fewer than four
// pieces) of a loopback server: their empty answers need no datagram, no
// DNS answer bounds how long they are kept, and no failed question keeps
// them from being kept (as a missing server would), so the memos and rings
// replay them.
const std::string never_asked_server = "127.0.0.1";

void get_a_records_memo_hit(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server.empty() ? never_asked_server : server), [&] {
    kalvora::DNSClass dns;
    std::string name = server.empty() ? std::string("a.bc") : kb::fresh_name("memo", bench_zone);
    auto first = dns.get_a_records(name);
    if (!server.empty() && !is_wildcard_answer(first)) {
      state.SkipWithError("the wildcard does not answer");
      return;
    }
    for (auto _ : state) {
      auto answer = dns.get_a_records(name);
      benchmark::DoNotOptimize(answer);
    }
  });
}

void has_mx_ring_hit(benchmark::State& state) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(never_asked_server), [&] {
    kalvora::DNSClass dns;
    const std::array<std::string, 4> domains = {"a.bc", "b.cd", "c.de", "d.ef"};
    for (const auto& domain : domains) dns.has_mx(domain);
    std::size_t turn = 0;
    for (auto _ : state) {
      bool found = dns.has_mx(domains[turn++ & 3]);
      benchmark::DoNotOptimize(found);
    }
  });
}

void ptr_query_ring_hit(benchmark::State& state) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(never_asked_server), [&] {
    kalvora::DNSClass dns;
    const std::array<std::string, 4> addresses = {"192.0.2", "192.0.3", "198.51.100",
                                                  "203.0.113"};
    for (const auto& address : addresses) dns.PTR_Query(address);
    std::size_t turn = 0;
    for (auto _ : state) {
      std::string host = dns.PTR_Query(addresses[turn++ & 3]);
      benchmark::DoNotOptimize(host);
    }
  });
}

void decode_mx_2048(benchmark::State& state) {
  const kb::MxMessage message = kb::make_mx_message(2048);
  const auto& scratch = kalvora::resolver::mx_scratch();
  for (auto _ : state) {
    // Decoding ends with the sort of the records by preference.
    std::string best = kalvora::resolver::decode_mx_answers(message.bytes, 12, message.answer_count);
    benchmark::DoNotOptimize(best);
  }
  if (scratch.mx_records.size() != message.answer_count) {
    state.SkipWithError("not every MX record was decoded");
  }
  state.counters["records"] = static_cast<double>(message.answer_count);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(message.bytes.size()));
}

void register_benchmarks() {
  auto lab = kb::lab_servers();
  if (lab) {
    for (const auto& [label, server] : {std::pair{"nsd", lab->nsd}, {"unbound", lab->unbound}}) {
      benchmark::RegisterBenchmark(("udp_floor/" + std::string(label) + "/fresh_socket").c_str(),
                                   udp_floor, server, true)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("udp_floor/" + std::string(label) + "/kept_socket").c_str(),
                                   udp_floor, server, false)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
#ifdef KALVORA_BENCH_WITH_CARES
      for (bool keep : {false, true}) {
        benchmark::RegisterBenchmark(
            ("cares/" + std::string(label) + (keep ? "/kept_socket" : "/default")).c_str(),
            cares_lookup, server, keep)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
      }
#endif
      benchmark::RegisterBenchmark(("get_a_records_miss/" + std::string(label)).c_str(),
                                   get_a_records_miss, server)
          ->UseRealTime()
          ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("get_a_records_memo_hit/unbound_answer", get_a_records_memo_hit,
                                 lab->unbound);
    threaded_resolv_conf = kb::resolv_conf_for(lab->nsd);
    benchmark::AddCustomContext("nsd_server_count", lab->nsd_server_count);
    benchmark::RegisterBenchmark("threads16/udp_floor/nsd/kept_socket", threaded_udp_floor, lab->nsd)
        ->Threads(16)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("threads16/get_a_records_miss/nsd", threaded_miss)
        ->Threads(16)
        ->Setup(point_threads_at_server)
        ->Teardown(point_threads_nowhere)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  } else {
    std::fprintf(stderr, "KALVORA_LAB_DIR is not set: the lab benchmarks are not run\n");
  }
  benchmark::RegisterBenchmark("get_a_records_memo_hit/empty_answer", get_a_records_memo_hit,
                               std::string());
  benchmark::RegisterBenchmark("has_mx_ring_hit", has_mx_ring_hit);
  benchmark::RegisterBenchmark("PTR_Query_ring_hit", ptr_query_ring_hit);
  benchmark::RegisterBenchmark("decode_mx_answers_2048", decode_mx_2048);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    kb::prepare_environment();
    register_benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kalvora_bench: %s\n", error.what());
    kb::remove_environment();
    return 1;
  }
  kb::remove_environment();
  return 0;
}
