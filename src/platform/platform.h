#pragma once
// The operations the component needs from the machine, by role. Everything
// above this interface is portable logic; the Linux implementation lives in
// linux_platform.cpp, the Windows one in windows_platform.cpp, and tests
// install doubles of their own per thread.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "netutil/ip_address.h"

namespace kalvora::platform {

// The platform's sockets take addresses in the form of the address text
// rules.
using netutil::Ipv4Address;

/// Where a datagram came from.
struct Endpoint {
  Ipv4Address address;
  std::uint16_t port = 0;
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

/// How a wait for a datagram, or on a stream, ended.
enum class WaitResult {
  /// A datagram (or an error report) may be read; on a stream, what was
  /// waited for may be tried: reading, or writing once connected.
  readable,
  /// The time-out passed, or a signal cut the wait short: the caller looks
  /// at its clock.
  timed_out,
  /// The wait itself failed; waiting again would fail the same way.
  failed,
};

/// One IPv4 UDP socket in non-blocking mode; closed when destroyed.
class UdpSocket {
 public:
  virtual ~UdpSocket() = default;
  /// Fixes the peer: datagrams go to it, and the kernel delivers datagrams
  /// from that address and port only.
  virtual bool connect(const Endpoint& peer) = 0;
  /// Sends one datagram to the peer; true only when all of it was sent.
  virtual bool send(std::span<const std::uint8_t> datagram) = 0;
  /// Waits until a datagram may be read or `timeout` has passed.
  virtual WaitResult wait_readable(std::chrono::milliseconds timeout) = 0;
  /// Takes one datagram if one is waiting, truncated to the buffer; its size
  /// and sender, or nothing when none is waiting or the receive failed.
  virtual std::optional<std::size_t> receive(std::span<std::uint8_t> buffer, Endpoint& from) = 0;
  /// Whether an operation on this socket has failed with an error (an empty
  /// receive queue is no error). Such a socket is not used again.
  virtual bool had_error() const = 0;
  /// Whether the last receive failed because the peer refused the port (an
  /// ICMP port unreachable reported on the connected socket): no answer
  /// will come.
  virtual bool refused() const = 0;
};

/// One IPv4 TCP connection in non-blocking mode, for DNS over TCP (a
/// two-byte length before each message); closed when destroyed. Every wait
/// is bounded by its time-out; reads and writes never block.
class TcpStream {
 public:
  virtual ~TcpStream() = default;
  /// Starts connecting to `peer`; false when the attempt failed at once.
  /// wait_writable() tells when the connection is made.
  virtual bool connect(const Endpoint& peer) = 0;
  /// Waits until bytes may be written (the connection is made, or it has
  /// failed and the next write says so) or `timeout` has passed.
  virtual WaitResult wait_writable(std::chrono::milliseconds timeout) = 0;
  /// Waits until bytes (or the end of the stream) may be read, or `timeout`
  /// has passed.
  virtual WaitResult wait_readable(std::chrono::milliseconds timeout) = 0;
  /// Writes what the connection takes now; how many bytes that was (0 when
  /// it takes none yet), or nothing when the write failed.
  virtual std::optional<std::size_t> write(std::span<const std::uint8_t> bytes) = 0;
  /// Reads at most the buffer's size of what has arrived; how many bytes,
  /// 0 at the end of the stream, nothing when nothing has arrived yet or
  /// the read failed (had_error() tells the two apart).
  virtual std::optional<std::size_t> read(std::span<std::uint8_t> buffer) = 0;
  /// Whether an operation on this stream has failed with an error.
  virtual bool had_error() const = 0;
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
  /// The resolver gave no answer within the time-out (the error code is
  /// then the resolver's "try again" code).
  bool timed_out = false;
};

/// A number for each platform object made in the process, none twice.
std::uint64_t next_platform_number();

class Platform {
 public:
  virtual ~Platform() = default;
  /// This object's number: no other platform of the process, before or
  /// after it, has it.
  std::uint64_t number() const { return number_; }
  /// A new IPv4 UDP socket, or nothing when one cannot be had. Like every
  /// descriptor of the component it is never 0, 1 or 2, where a host's
  /// writes to a closed standard stream would land in it.
  virtual std::unique_ptr<UdpSocket> open_udp_socket() = 0;
  /// A new IPv4 TCP stream, not yet connected, or nothing when one cannot
  /// be had; never on descriptor 0, 1 or 2 either.
  virtual std::unique_ptr<TcpStream> open_tcp_stream() = 0;
  /// The first IPv4 address of a host name (or of a dotted quad), through the
  /// system's resolver, waiting at most `timeout` for it.
  virtual HostLookup lookup_host_ipv4(const std::string& host,
                                      std::chrono::milliseconds timeout) = 0;
  /// The machine's own host name, or the error code of the failed call.
  virtual std::optional<std::string> local_host_name(int& error_code) = 0;
  /// Writes an error entry to the system log.
  virtual void log_error(const std::string& message) = 0;
  /// Starts the system's socket library for one host-address lookup: true
  /// when it is usable, else false with the reason in `message`. Linux has
  /// nothing to start.
  virtual bool start_socket_library(std::string& /*message*/) { return true; }
  /// Releases what a successful start_socket_library started.
  virtual void release_socket_library() {}
  virtual ConfiguredDns configured_dns() = 0;
  /// Where configured_dns() reads from, for messages ("" when unnamed).
  virtual std::string configured_dns_source() { return {}; }
  /// Where read_machine_setting() reads the settings of `root` from, for
  /// messages ("" when unnamed).
  virtual std::string machine_settings_source(const std::string& /*root*/) { return {}; }
  /// The machine-wide text setting `name` under the settings root `root`.
  virtual std::optional<std::string> read_machine_setting(const std::string& root,
                                                          const std::string& name) = 0;
  /// The whole of a text file in the folder of the component's own file.
  virtual std::optional<std::string> read_file_beside_component(const std::string& file_name) = 0;
  virtual std::chrono::steady_clock::time_point now() = 0;
  /// The same clock as now(), read as cheaply as the system allows: it may
  /// lag by one scheduler tick (a few milliseconds). For the many looks of
  /// the caches at TTLs counted in seconds.
  virtual std::chrono::steady_clock::time_point coarse_now() { return now(); }
  /// Fills `bytes` from the system's cryptographic random source; false when
  /// the source cannot give them.
  virtual bool fill_random(std::span<std::uint8_t> bytes) = 0;
  /// A number that changes in the child of every fork. State a child must
  /// not share with its parent (a kept socket, random bytes drawn but not
  /// yet used) is dropped when it has changed.
  virtual std::uint64_t process_generation() = 0;

 private:
  std::uint64_t number_ = next_platform_number();
};

/// The whole of a file, or nothing when it cannot be read.
std::optional<std::string> read_whole_file(const std::string& path);

/// The platform of the calling thread: the machine's (Linux or Windows)
/// unless a ScopedPlatform has put another in its place.
Platform& current();

/// A number that changes whenever a ScopedPlatform puts a platform in place
/// on the calling thread or takes it away. What a platform made (a kept
/// socket) is not used once it has changed.
std::uint64_t platform_epoch();

/// The network the calling thread's questions go to: 0 for the machine's
/// own, the same on every thread, else the number of the platform put in
/// place. What a thread learnt from the network is good for another thread
/// under the same network only.
std::uint64_t network_identity();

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
