#pragma once
// The platform operations on Linux:
// - UDP and TCP: connected non-blocking sockets, readiness by poll(2),
//   never on descriptors 0 to 2;
// - DNS servers and domain: /etc/resolv.conf, or the file named by
//   KALVORA_RESOLV_CONF;
// - machine-wide settings: the file ROOT.conf in /etc/kalvora, or in the
//   folder named by KALVORA_SETTINGS_DIR;
// - the folder of the component's file: the program or the shared object
//   that holds this code (component_file.h);
// - host names: getaddrinfo_a with AF_INET, bounded by gai_suspend;
//   gethostname; randomness:
//   getrandom(2); forks: a pthread_atfork handler; the system log: syslog(3).

#include "platform/platform.h"

namespace kalvora::platform {

class LinuxPlatform : public Platform {
 public:
  std::unique_ptr<UdpSocket> open_udp_socket() override;
  std::unique_ptr<TcpStream> open_tcp_stream() override;
  HostLookup lookup_host_ipv4(const std::string& host, std::chrono::milliseconds timeout) override;
  std::optional<std::string> local_host_name(int& error_code) override;
  void log_error(const std::string& message) override;
  ConfiguredDns configured_dns() override;
  std::string configured_dns_source() override;
  std::string machine_settings_source(const std::string& root) override;
  std::optional<std::string> read_machine_setting(const std::string& root,
                                                  const std::string& name) override;
  std::optional<std::string> read_file_beside_component(const std::string& file_name) override;
  std::chrono::steady_clock::time_point now() override;
  std::chrono::steady_clock::time_point coarse_now() override;
  bool fill_random(std::span<std::uint8_t> bytes) override;
  std::uint64_t process_generation() override;
};

}  // namespace kalvora::platform
