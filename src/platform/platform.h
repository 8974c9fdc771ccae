#pragma once
// The operations the component needs from the machine, by role. Everything
// above this interface is portable logic; the Linux implementation lives in
// linux_platform.cpp, and tests install doubles of their own per thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kalvora::platform {

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

/// Where a datagram came from.
struct Endpoint {
  Ipv4Address address;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

/// One IPv4 UDP socket in non-blocking mode; closed when destroyed.
class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  /// Sends one datagram; true only when all of it was sent.
  virtual bool send_to(const Endpoint& to, std::span<const std::uint8_t> datagram) = 0;
  /// Waits until a datagram may be read or `timeout` has passed.
  virtual bool wait_readable(std::chrono::milliseconds timeout) = 0;
  /// Takes one datagram if one is waiting, truncated to the buffer; its size
  /// and sender, or nothing when none is waiting or the receive failed.
  virtual std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Endpoint& from) = 0;
};

/// The machine's DNS configuration as its source states it: the IPv4 name
/// servers, each followed by ",", and the machine's DNS domain.
struct ConfiguredDns {
  std::string server_text;
  std::string domain;
};

/// The outcome of a host-name lookup: the first IPv4 address, or the
/// resolver's error code (a getaddrinfo EAI_ code, or an errno value).
struct HostLookup {
  std::optional<Ipv4Address> address;
  int error_code = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  /// A new IPv4 UDP socket, or nothing when one cannot be had.
  virtual std::unique_ptr<UdpSocket> open_udp_socket() = 0;
  /// The first IPv4 address of a host name (or of a dotted quad), through the
  /// system's resolver.
  virtual HostLookup lookup_host_ipv4(const std::string& host) = 0;
  /// The machine's own host name, or the error code of the failed call.
  virtual std::optional<std::string> local_host_name(int& error_code) = 0;
  /// Writes an error entry to the system log.
  virtual void log_error(const std::string& message) = 0;
  virtual ConfiguredDns configured_dns() = 0;
  /// The machine-wide text setting `name` under the settings root `root`.
  virtual std::optional<std::string> read_machine_setting(const std::string& root,
                                                          const std::string& name) = 0;
  /// The whole of a text file in the folder of the component's own file.
  virtual std::optional<std::string> read_file_beside_component(const std::string& file_name) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  /// One byte from the system's cryptographic random source.
  virtual std::uint8_t random_byte() = 0;
};

/// The platform of the calling thread: the Linux one unless a ScopedPlatform
/// has put another in its place.
Platform& current();

/// Puts a platform in place for the calling thread while it lives.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& replacement);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform* previous_;
};

}  // namespace kalvora::platform
