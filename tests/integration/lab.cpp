/*
 * Turns the lab's environment variables into the pairs of paths that on_thread_using hands to a
 * fresh thread. The fixed resolvers only read the environment, while unbound_in_domain goes
 * through resolv_conf_of, which writes a file first. Nothing is cached here, so each call reads
 * the variables again.
 */
#include "lab.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>

namespace kalvora::lab {

std::string lab_variable(const char* name) {
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

bool lab_is_running() { return !lab_variable("KALVORA_LAB_DIR").empty(); }

Resolver unbound() {
  return {lab_variable("KALVORA_LAB_UNBOUND_RESOLV_CONF"),
          lab_variable("KALVORA_LAB_SETTINGS_DIR")};
}

Resolver nsd() {
  return {lab_variable("KALVORA_LAB_NSD_RESOLV_CONF"), lab_variable("KALVORA_LAB_SETTINGS_DIR")};
}

Resolver noisy() {
  return {lab_variable("KALVORA_LAB_NOISY_RESOLV_CONF"), lab_variable("KALVORA_LAB_SETTINGS_DIR")};
}

Resolver silent() {
  return {lab_variable("KALVORA_LAB_SILENT_RESOLV_CONF"),
          lab_variable("KALVORA_LAB_SHORT_TIMEOUT_DIR")};
}

// The domain is part of the label, so each domain has its own file: "localnet" gives
// unbound-in-localnet.resolv.conf.
Resolver unbound_in_domain(const std::string& domain) {
  return resolv_conf_of(
      "unbound-in-" + domain,
      "nameserver " + lab_variable("KALVORA_LAB_UNBOUND") + "\ndomain " + domain + "\n",
      lab_variable("KALVORA_LAB_SETTINGS_DIR"));
}

// The label alone picks the file, so texts that differ need labels that differ, or the later call
// replaces the earlier file.
Resolver resolv_conf_of(const std::string& label, const std::string& text,
                        const std::string& settings_dir) {
  std::string path = lab_variable("KALVORA_LAB_DIR") + "/" + label + ".resolv.conf";
  // Tests run in parallel may write the same file; each writes a copy of
  // its own and renames it into place, so no reader sees half a file.
  std::string own_copy = path + "." + std::to_string(getpid());
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // copy before the rename.
  std::ofstream(own_copy) << text;
  std::rename(own_copy.c_str(), path.c_str());
  return {path, settings_dir};
}

// Any name other than "nsd" gives Unbound.
Resolver resolver_named(const std::string& server) { return server == "nsd" ? nsd() : unbound(); }

std::string server_label(const ::testing::TestParamInfo<std::string>& server) {
  return server.param;
}

}  // namespace kalvora::lab

namespace kalvora {

// Stands in the namespace of ExchangeCounters because GoogleTest finds PrintTo by
// argument-dependent lookup.
void PrintTo(const ExchangeCounters& counters, std::ostream* out) {
  *out << "{sent " << counters.datagrams_sent << ", accepted " << counters.answers_accepted
       << ", dropped " << counters.datagrams_dropped << ", timeouts " << counters.timeouts << ", server failures " << counters.server_failures
       << ", no server " << counters.no_server << ", budget exhausted "
       << counters.budget_exhausted << " (" << counters.time_budget_exhausted << " for time)"
       << ", failed questions " << counters.failed_questions << "}";
}

}  // namespace kalvora
