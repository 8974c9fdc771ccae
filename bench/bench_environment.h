#pragma once
// Where the benchmarks find their servers and how they point the component
// at one of them. The component reads its name servers once per thread, so
// each lab benchmark runs on a fresh thread after the resolver file has been
// chosen; nothing here ever names the machine's own resolver.

#include <functional>
#include <optional>
#include <string>

namespace kalvora::bench {

struct LabServers {
  std::string nsd;
  std::string unbound;
  /// The DNS list server, serving the lists of tests/lab/lists.
  std::string rbldnsd;
  /// How many NSD processes answer (KALVORA_LAB_NSD_SERVER_COUNT).
  std::string nsd_server_count;
};

/// Sets up a private folder with the resolver files and the settings (a
/// short DNS time-out) and points the component at a file without servers.
/// Must run before any benchmark.
void prepare_environment();
/// Removes the private folder.
void remove_environment();

/// The lab's servers, or nothing when KALVORA_LAB_DIR is unset. Addresses
/// that are not loopback addresses are refused.
std::optional<LabServers> lab_servers();

/// A resolver file naming `server` (IPv4 dotted form), or no server at all
/// for an empty text.
std::string resolv_conf_for(const std::string& server);

/// Runs `body` on a new thread whose component state has not seen any
/// server yet, with KALVORA_RESOLV_CONF naming `resolv_conf`.
void run_on_fresh_thread(const std::string& resolv_conf, const std::function<void()>& body);

/// A name no earlier call of this process asked: "<prefix><n>-<tag>.<zone>",
/// with a tag that differs between runs of the program. Safe to call from
/// several threads.
std::string fresh_name(const std::string& prefix, const std::string& zone);

}  // namespace kalvora::bench
