// Benchmarks of the DNS list lookups and the Caller-ID verdicts, registered
// beside those of kalvora_bench.cpp when KALVORA_LAB_DIR is set.
//
//   lookup_rbl_miss/<server>      lookup_rbl of an address never asked
//                                 before; bench.lists.example lists all of
//                                 10.0.0.0/8 (answer 127.0.0.2)
//   udp_floor_list/<server>/fresh_socket
//                                 the same list question as a bare UDP
//                                 round trip, a socket per question as the
//                                 component has
//   eval_cid/cold                 a mix of 50 verdicts, each round on a new
//                                 DNSClass: every record, check and address
//                                 lookup is asked of Unbound (whose own cache
//                                 is warm after the first round)
//   eval_cid/cached               the same mix, round after round on one
//                                 object: its policy_ring holds every verdict
//
// <server> is rbldnsd (KALVORA_LAB_RBLDNSD, asked directly) or unbound
// (KALVORA_LAB_UNBOUND, whose stub zone hands every fresh name to rbldnsd).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bench_environment.h"
#include "kalvora/dns_class.h"
#include "udp_probe.h"

namespace kb = kalvora::bench;

namespace {

constexpr const char* list_zone = "bench.lists.example";
constexpr const char* listed_answer = "127.0.0.2";

// Addresses of 10.0.0.0/8 in turn, from a start that differs between runs,
// so that no resolver cache has seen them.
std::uint32_t address_counter =
    static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count() / 1000);

struct FreshAddress {
  std::string address;
  std::string list_name;
};

FreshAddress fresh_listed_address() {
  std::uint32_t n = address_counter++ & 0xffffff;
  std::string b = std::to_string(n >> 16 & 0xff);
  std::string c = std::to_string(n >> 8 & 0xff);
  std::string d = std::to_string(n & 0xff);
  return {"10." + b + "." + c + "." + d, d + "." + c + "." + b + ".10." + list_zone};
}

void lookup_rbl_miss(benchmark::State& state, const std::string& server) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    kalvora::DNSClass dns;
    // The first question of the thread discovers the server.
    std::string first = fresh_listed_address().address;
    if (dns.lookup_rbl(first, list_zone) != listed_answer) {
      state.SkipWithError(("the bench list does not answer through " + server).c_str());
      return;
    }
    for (auto _ : state) {
      std::string host = fresh_listed_address().address;
      if (dns.lookup_rbl(host, list_zone) != listed_answer) {
        state.SkipWithError(("no list answer from " + server + " for " + host).c_str());
        break;
      }
    }
  });
}

void udp_floor_list(benchmark::State& state, const std::string& server) {
  kb::UdpProbe probe(server);
  for (auto _ : state) {
    std::string name = fresh_listed_address().list_name;
    if (!probe.ask(name, true)) {
      state.SkipWithError(("no answer from " + server + " for " + name).c_str());
      break;
    }
  }
}

struct CidCase {
  std::string domain;
  std::string address;
  std::string default_cid;
  std::string alt_cid;
};

// Ten domains of tests/lab/zones/callerid.example.zone (records of every
// kind, none, a macro, a chain of references, a provider's record) times
// five addresses, some with a default or an alternative record. Fifty fit
// the object's policy_ring of 51 entries.
std::vector<CidCase> cid_mix() {
  const char* domains[] = {"callerid.example",           "mixed.callerid.example",
                           "split.callerid.example",     "macro.callerid.example",
                           "nomail.callerid.example",    "foreign.callerid.example",
                           "plain.callerid.example",     "chain.callerid.example",
                           "delegated.callerid.example", "postmaster@callerid.example"};
  const char* addresses[] = {"203.0.113.10", "203.0.113.25", "198.51.100.200", "198.51.100.1",
                             "203.0.113.109"};
  std::vector<CidCase> mix;
  for (const char* domain : domains) {
    for (const char* address : addresses) {
      std::size_t n = mix.size();
      mix.push_back({domain, address,
                     n % 3 == 0 ? "<ep><out><m><a>198.51.100.1</a></m></out></ep>" : "",
                     n % 4 == 0 ? "<ep><out><m><r>203.0.113.0/24</r></m></out></ep>" : ""});
    }
  }
  return mix;
}

std::vector<bool> verdicts_of(kalvora::DNSClass& dns, const std::vector<CidCase>& mix) {
  std::vector<bool> verdicts;
  verdicts.reserve(mix.size());
  for (const CidCase& c : mix) {
    verdicts.push_back(dns.eval_cid(c.domain, c.address, c.default_cid, c.alt_cid, ""));
  }
  return verdicts;
}

void eval_cid_mix(benchmark::State& state, const std::string& server, bool cached) {
  kb::run_on_fresh_thread(kb::resolv_conf_for(server), [&] {
    const std::vector<CidCase> mix = cid_mix();
    kalvora::DNSClass warm;
    const std::vector<bool> expected = verdicts_of(warm, mix);
    bool allowed_some = false;
    for (bool verdict : expected) allowed_some = allowed_some || verdict;
    if (!allowed_some) {
      state.SkipWithError("no verdict allows: are the Caller-ID zones served?");
      return;
    }
    for (auto _ : state) {
      std::vector<bool> verdicts;
      if (cached) {
        verdicts = verdicts_of(warm, mix);
      } else {
        kalvora::DNSClass cold;
        verdicts = verdicts_of(cold, mix);
      }
      if (verdicts != expected) {
        state.SkipWithError("a verdict changed between rounds");
        break;
      }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
    state.counters["verdicts_per_round"] = static_cast<double>(mix.size());
  });
}

bool register_list_and_callerid_benchmarks() {
  auto lab = kb::lab_servers();
  if (!lab) return false;
  for (const auto& [label, server] :
       {std::pair{"rbldnsd", lab->rbldnsd}, std::pair{"unbound", lab->unbound}}) {
    benchmark::RegisterBenchmark(("lookup_rbl_miss/" + std::string(label)).c_str(), lookup_rbl_miss,
                                 server)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("udp_floor_list/" + std::string(label) + "/fresh_socket").c_str(),
                                 udp_floor_list, server)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("eval_cid/cold", eval_cid_mix, lab->unbound, false)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("eval_cid/cached", eval_cid_mix, lab->unbound, true)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  return true;
}

// Registered while the program starts, as BENCHMARK() does.
[[maybe_unused]] const bool registered = register_list_and_callerid_benchmarks();

}  // namespace
