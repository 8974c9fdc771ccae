#pragma once
// Helpers for the tests that talk to the DNS lab of tests/lab/with-lab:
// NSD and Unbound serving the zones of tests/lab/zones, a responder that
// forges datagrams before its answers and a server that never answers.
//
// The component reads the machine's DNS settings once per thread, so every
// piece of work that needs other settings runs on a thread of its own.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "support/fresh_thread.h"

namespace kalvora::lab {

/// A value that with-lab exported; empty outside the lab.
std::string lab_variable(const char* name);

/// True inside with-lab.
bool lab_is_running();

/// The DNS settings a thread of the component starts from.
struct Resolver {
  std::string resolv_conf;
  std::string settings_dir;
};

/// Unbound on 127.0.0.1, the machine's domain corp.example.com, the default
/// time-out.
Resolver unbound();
/// The same, asking NSD on 127.0.0.2 directly.
Resolver nsd();
/// The noisy responder, with the default time-out.
Resolver noisy();
/// The silent server, with the shortest time-out.
Resolver silent();
/// Unbound, with the machine in `domain` instead of corp.example.com.
Resolver unbound_in_domain(const std::string& domain);
/// A resolv.conf of the given text, written into the lab's runtime
/// directory as `label`.resolv.conf, with the given settings directory.
Resolver resolv_conf_of(const std::string& label, const std::string& text,
                        const std::string& settings_dir);

/// The resolver for a test parameter: "unbound" or "nsd".
Resolver resolver_named(const std::string& server);
/// Names a test instance after its server parameter.
std::string server_label(const ::testing::TestParamInfo<std::string>& server);

/// Runs `body` on a fresh thread whose component reads `resolver`.
template <typename Body>
void on_thread_using(const Resolver& resolver, Body&& body) {
  setenv("KALVORA_RESOLV_CONF", resolver.resolv_conf.c_str(), 1);
  setenv("KALVORA_SETTINGS_DIR", resolver.settings_dir.c_str(), 1);
  kalvora::testing::on_fresh_thread(std::forward<Body>(body));
}

/// What the exchanges of the calling thread did while `work` ran.
template <typename Work>
ExchangeCounters counted(Work&& work) {
  ExchangeCounters before = exchange_counters();
  std::forward<Work>(work)();
  ExchangeCounters after = exchange_counters();
  return {after.datagrams_sent - before.datagrams_sent,
          after.answers_accepted - before.answers_accepted,
          after.datagrams_dropped - before.datagrams_dropped, after.timeouts - before.timeouts,
          after.server_failures - before.server_failures, after.no_server - before.no_server,
          after.network_unreachable - before.network_unreachable,
          after.connection_refused - before.connection_refused,
          after.budget_exhausted - before.budget_exhausted,
          after.tcp_retries - before.tcp_retries,
          after.cache_hits - before.cache_hits,
          after.failed_questions - before.failed_questions,
          after.time_budget_exhausted - before.time_budget_exhausted};
}

/// The questions that reached the exchange: those sent as datagrams and
/// those the answer cache answered. The same with the cache on or off.
inline std::uint64_t questions_asked(const ExchangeCounters& counters) {
  return counters.datagrams_sent + counters.cache_hits;
}

}  // namespace kalvora::lab

namespace kalvora {
void PrintTo(const ExchangeCounters& counters, std::ostream* out);
}  // namespace kalvora

/// Skips the test outside tests/lab/with-lab.
#define KALVORA_NEEDS_LAB()                                                 \
  do {                                                                      \
    if (!::kalvora::lab::lab_is_running()) {                                \
      GTEST_SKIP() << "needs the DNS lab: run it under tests/lab/with-lab"; \
    }                                                                       \
  } while (0)
