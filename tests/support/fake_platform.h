#pragma once
// A scripted machine for unit tests: a fake clock, a configurable DNS
// configuration and settings, and a network that records every datagram
// sent and answers through a test's responder. Silence costs no real time:
// waiting on an empty socket moves the fake clock to the end of the wait.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kalvora::testing {

using Bytes = std::vector<std::uint8_t>;

/// A datagram the fake network delivers to the component.
struct Delivery {
  platform::Endpoint from;
  Bytes datagram;
};

class FakePlatform : public platform::Platform {
 public:
  /// The name servers' address for tests: 127.0.0.1.
  static platform::Endpoint server() { return {{{127, 0, 0, 1}}, 53}; }

  /// The datagrams answering one query datagram; none for silence.
  std::function<std::vector<Delivery>(const Bytes& query)> responder;

  platform::ConfiguredDns dns{"127.0.0.1,", "corp.example.com"};
  std::map<std::string, std::string> settings;
  std::optional<std::string> proxy_ini;
  /// What the system resolver knows; any other name fails with
  /// `host_lookup_error`.
  std::map<std::string, platform::Ipv4Address> hosts;
  int host_lookup_error = -2;
  /// The machine's host name; nothing makes gethostname fail with
  /// `host_name_error`.
  std::optional<std::string> host_name = "mailgate.corp.example.com";
  int host_name_error = 22;
  /// What was written to the system log.
  std::vector<std::string> logged;
  bool sockets_fail = false;
  bool sends_fail = false;
  std::uint8_t next_random = 0x5a;

  /// Every datagram the component sent, in order, and where it went.
  std::vector<Bytes> sent;
  std::vector<platform::Endpoint> sent_to;
  int configured_dns_reads = 0;
  std::chrono::steady_clock::time_point clock{};
  /// Total fake time spent waiting on sockets.
  std::chrono::milliseconds waited{0};

  std::unique_ptr<platform::UdpSocket> open_udp_socket() override;
  platform::HostLookup lookup_host_ipv4(const std::string& host) override;
  std::optional<std::string> local_host_name(int& error_code) override;
  void log_error(const std::string& message) override { logged.push_back(message); }
  platform::ConfiguredDns configured_dns() override;
  std::optional<std::string> read_machine_setting(const std::string& root,
                                                  const std::string& name) override;
  std::optional<std::string> read_file_beside_component(const std::string& file_name) override;
  std::chrono::steady_clock::time_point now() override { return clock; }
  std::uint8_t random_byte() override { return next_random++; }
};

/// A fake platform put in place for the calling thread while it lives.
class InstalledFakePlatform : public FakePlatform {
 public:
  InstalledFakePlatform() : scope_(*this) {}

 private:
  platform::ScopedPlatform scope_;
};

}  // namespace kalvora::testing
