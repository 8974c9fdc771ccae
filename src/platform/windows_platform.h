#pragma once
// The platform operations on Windows:
// - UDP and TCP: Windows Sockets, one start-up of the socket library per
//   socket (released with it), readiness by select;
// - DNS servers and domain: IP Helper's GetNetworkParams when iphlpapi.dll
//   (loaded from the system folder, and held while it is called) exports
//   it, then the TCP/IP parameters in the registry;
// - machine-wide settings: text values under HKEY_LOCAL_MACHINE\SOFTWARE\ROOT;
// - the folder of the component's file: the module (DLL or program) that
//   holds this code;
// - host names: getaddrinfo with AF_INET on a worker thread, waited for at
//   most the time-out, gethostname; randomness: the system's preferred
//   generator (BCryptGenRandom); the system log: the Application event
//   log, source "Kalvora". There are no forks.

#include <string>

#include "platform/platform.h"

namespace kalvora::platform {

class WindowsPlatform : public Platform {
 public:
  std::unique_ptr<UdpSocket> open_udp_socket() override;
  std::unique_ptr<TcpStream> open_tcp_stream() override;
  HostLookup lookup_host_ipv4(const std::string& host,
                              std::chrono::milliseconds timeout) override;
  std::optional<std::string> local_host_name(int& error_code) override;
  void log_error(const std::string& message) override;
  bool start_socket_library(std::string& message) override;
  void release_socket_library() override;
  ConfiguredDns configured_dns() override;
  std::string configured_dns_source() override;
  std::string machine_settings_source(const std::string& root) override;
  std::optional<std::string> read_machine_setting(const std::string& root,
                                                  const std::string& name) override;
  std::optional<std::string> read_file_beside_component(const std::string& file_name) override;
  std::chrono::steady_clock::time_point now() override;
  bool fill_random(std::span<std::uint8_t> bytes) override;
  std::uint64_t process_generation() override;
};

/// A text value under HKEY_LOCAL_MACHINE: the stored data without its
/// terminating NUL, whatever the value's registry type; nothing when the
/// key or the value is missing or holds no data.
std::optional<std::string> read_registry_string(const std::string& subkey,
                                                const std::string& value_name);

/// Cuts a fixed-size text at its first NUL: unchanged without one, "" when
/// it starts with one, else the part before it with spaces trimmed.
std::string trim_at_nul(std::string_view text);

}  // namespace kalvora::platform
