// What a verdict answered from the object's memo costs, and how often a
// verdict asks the machine for its clock and its name, registered beside the
// benchmarks of kalvora_bench.cpp. The machine's platform is wrapped by one
// that counts those calls (each is a system call, or a vDSO read of the
// clock) and hands everything on.
//
//   memo_hit/check_spf     one record check repeated (no DNS question)
//   memo_hit/eval_spf      one SPF verdict repeated, of a name too short to
//                          be asked: the default policy decides
//   memo_hit/eval_cid      (lab only) the same for Caller-ID, whose "_ep."
//                          name is asked
//   check_host/fresh_verdicts  (lab only) a check_host verdict and its
//                          Received-SPF field on a new object each time,
//                          the answers from the warm answer cache
//
// Counters: clock_reads per call (steady and coarse clock together) and
// host_names per call (the machine's name asked of the system).

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "bench_environment.h"
#include "kalvora/dns_class.h"
#include "platform/platform.h"

namespace kb = kalvora::bench;
namespace platform = kalvora::platform;

namespace {

// The calling thread's platform, with the clock reads and host-name
// lookups counted.
class CountingPlatform : public platform::Platform {
 public:
  explicit CountingPlatform(platform::Platform& inner) : inner_(inner) {}

  std::uint64_t clock_reads = 0;
  std::uint64_t host_names = 0;

  std::unique_ptr<platform::UdpSocket> open_udp_socket() override { return inner_.open_udp_socket(); }
  std::unique_ptr<platform::TcpStream> open_tcp_stream() override { return inner_.open_tcp_stream(); }
  platform::HostLookup lookup_host_ipv4(const std::string& host,
                                        std::chrono::milliseconds timeout) override {
    return inner_.lookup_host_ipv4(host, timeout);
  }
  std::optional<std::string> local_host_name(int& error_code) override {
    ++host_names;
    return inner_.local_host_name(error_code);
  }
  void log_error(const std::string& message) override { inner_.log_error(message); }
  bool start_socket_library(std::string& message) override {
    return inner_.start_socket_library(message);
  }
  void release_socket_library() override { inner_.release_socket_library(); }
  platform::ConfiguredDns configured_dns() override { return inner_.configured_dns(); }
  std::string configured_dns_source() override { return inner_.configured_dns_source(); }
  std::string machine_settings_source(const std::string& root) override {
    return inner_.machine_settings_source(root);
  }
  std::optional<std::string> read_machine_setting(const std::string& root,
                                                  const std::string& name) override {
    return inner_.read_machine_setting(root, name);
  }
  std::optional<std::string> read_file_beside_component(const std::string& file_name) override {
    return inner_.read_file_beside_component(file_name);
  }
  std::chrono::steady_clock::time_point now() override {
    ++clock_reads;
    return inner_.now();
  }
  std::chrono::steady_clock::time_point coarse_now() override {
    ++clock_reads;
    return inner_.coarse_now();
  }
  bool fill_random(std::span<std::uint8_t> bytes) override { return inner_.fill_random(bytes); }
  std::uint64_t process_generation() override { return inner_.process_generation(); }

 private:
  platform::Platform& inner_;
};

// Runs `calls` for the benchmark's iterations on a fresh thread whose
// platform counts, after one call outside the timing, and reports the
// counts per call.
template <typename Call>
void counted_calls(benchmark::State& state, const std::string& resolv_conf, Call call) {
  kb::run_on_fresh_thread(resolv_conf, [&] {
    CountingPlatform counting(platform::current());
    platform::ScopedPlatform scope(counting);
    kalvora::DNSClass dns;
    call(dns);
    std::uint64_t clock_before = counting.clock_reads;
    std::uint64_t names_before = counting.host_names;
    for (auto _ : state) benchmark::DoNotOptimize(call(dns));
    auto per_call = [](std::uint64_t count) {
      return benchmark::Counter(static_cast<double>(count), benchmark::Counter::kAvgIterations);
    };
    state.counters["clock_reads"] = per_call(counting.clock_reads - clock_before);
    state.counters["host_names"] = per_call(counting.host_names - names_before);
  });
}

// Texts of fewer than five characters are never sent, so these verdicts
// need no server; a loopback entry keeps the exchange from counting a
// missing server as a failed question.
const std::string never_asked_server = "127.0.0.1";

void memo_hit_check_spf(benchmark::State& state) {
  counted_calls(state, kb::resolv_conf_for(never_asked_server), [](kalvora::DNSClass& dns) {
    std::string domain = "example.com";
    return dns.check_spf("v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.7", domain, "");
  });
}

void memo_hit_eval_spf(benchmark::State& state) {
  counted_calls(state, kb::resolv_conf_for(never_asked_server), [](kalvora::DNSClass& dns) {
    return dns.eval_spf("a.bc", "192.0.2.7", "v=spf1 ip4:192.0.2.0/24 -all", "", "");
  });
}

// "_ep.a.bc" is long enough to be asked: of the lab's server only.
void memo_hit_eval_cid(benchmark::State& state, const std::string& server) {
  counted_calls(state, kb::resolv_conf_for(server), [](kalvora::DNSClass& dns) {
    return dns.eval_cid("a.bc", "192.0.2.7", "", "", "");
  });
}

// A new object for every verdict, so that its verdict cache does not
// answer; the answers come from the thread's answer cache after the first.
void check_host_fresh_verdicts(benchmark::State& state, const std::string& server) {
  counted_calls(state, kb::resolv_conf_for(server), [](kalvora::DNSClass&) {
    kalvora::DNSClass fresh;
    auto verdict = fresh.check_host("203.0.113.210", "deep.budget.example",
                                    "postmaster@deep.budget.example", "mx.example.org");
    return fresh.received_spf(verdict, "203.0.113.210", "postmaster@deep.budget.example",
                              "mx.example.org");
  });
}

bool register_memo_hit_benchmarks() {
  benchmark::RegisterBenchmark("memo_hit/check_spf", memo_hit_check_spf);
  benchmark::RegisterBenchmark("memo_hit/eval_spf", memo_hit_eval_spf);
  if (auto lab = kb::lab_servers()) {
    benchmark::RegisterBenchmark("memo_hit/eval_cid", memo_hit_eval_cid, lab->unbound);
    benchmark::RegisterBenchmark("check_host/fresh_verdicts", check_host_fresh_verdicts,
                                 lab->unbound)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}

// Registered while the program starts, as BENCHMARK() does.
[[maybe_unused]] const bool registered = register_memo_hit_benchmarks();

}  // namespace
