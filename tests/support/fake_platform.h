#pragma once
// A scripted machine for unit tests: a fake clock, a configurable DNS
// configuration and settings, and a network that records every datagram
// sent and delivers what a test scripts, in fake time. Silence costs no
// real time: waiting on an empty socket moves the fake clock to the end of
// the wait, or to the next scripted arrival. TCP streams to the server
// carry what `tcp_responder` scripts, in the same fake time.

#include <chrono>
#include <cstdint>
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

/// A datagram that arrives `after` the query that caused it was sent.
struct Arrival {
  std::chrono::microseconds after{0};
  Delivery delivery;
};

/// A sender that keeps the asking port busy: from the first query a socket
/// sends on, a copy of `delivery` arrives every `every` (zero: another copy
/// is always waiting), without end.
struct Flood {
  Delivery delivery;
  std::chrono::microseconds every{0};
};

/// Bytes a TCP peer sends, arriving `after` the whole query was written.
struct StreamChunk {
  std::chrono::microseconds after{0};
  Bytes bytes;
};

/// What a TCP peer does with one query read off its stream (the query
/// without its length prefix): sends the chunks in order, then closes the
/// stream, or keeps it open and silent, or keeps sending `filler` bytes
/// without end.
struct StreamReply {
  std::vector<StreamChunk> chunks;
  bool stays_open = false;
  std::optional<std::uint8_t> filler;
};

/// The reply of a DNS server over TCP: the message after its two-byte
/// length, all at once.
StreamReply stream_reply(const Bytes& message);

class FakePlatform : public platform::Platform {
 public:
  /// The name servers' address for tests: 127.0.0.1.
  static platform::Endpoint server() { return {{{127, 0, 0, 1}}, 53}; }

  /// The datagrams answering one query datagram, all arriving at once;
  /// none for silence.
  std::function<std::vector<Delivery>(const Bytes& query)> responder;
  /// The same with an arrival time for each datagram; used in place of
  /// `responder` when set.
  std::function<std::vector<Arrival>(const Bytes& query)> timed_responder;
  std::optional<Flood> flood;
  /// Fake time that taking one datagram costs; with a flood faster than
  /// this, the receive queue never empties.
  std::chrono::microseconds receive_cost{0};
  /// A guard for tests of the wait's bound: after this many datagrams a
  /// socket delivers no more, so a wait without bound ends, late, instead
  /// of hanging the test.
  std::size_t receive_limit = 1'000'000;

  platform::ConfiguredDns dns{"127.0.0.1,", "corp.example.com"};
  /// Machine settings as "root/name". The answer cache is off unless a test
  /// turns it on: the tests of the caches and lookups above it count the
  /// questions that reach the network, and a cached answer would hide a
  /// question asked once too often.
  std::map<std::string, std::string> settings{{"Veltrane/DNSCacheEntries", "0"}};
  std::optional<std::string> proxy_ini;
  /// What the system resolver knows; any other name fails with
  /// `host_lookup_error`.
  std::map<std::string, platform::Ipv4Address> hosts;
  int host_lookup_error = -2;
  /// The machine's host name; nothing makes gethostname fail with
  /// `host_name_error`.
  std::optional<std::string> host_name = "mailgate.corp.example.com";
  int host_name_error = 22;
  /// How often the machine's name, and its clock, were read.
  int host_name_reads = 0;
  int clock_reads = 0;
  /// What was written to the system log.
  std::vector<std::string> logged;
  bool sockets_fail = false;
  bool connects_fail = false;
  bool sends_fail = false;
  /// poll() fails (as with EBADF or ENOMEM) on every wait.
  bool waits_fail = false;
  /// Every query is answered by an ICMP port-unreachable: the socket turns
  /// readable, its receive fails with an error, and no answer comes.
  bool port_unreachable = false;
  /// What a TCP peer on the server sends for each query; with none, every
  /// connection is refused.
  std::function<StreamReply(const Bytes& query)> tcp_responder;
  /// Every TCP stream opened, where it connected, and all that the
  /// component wrote to it and read from it.
  int streams_opened = 0;
  std::vector<platform::Endpoint> streams_connected_to;
  std::vector<Bytes> stream_written;
  std::size_t stream_bytes_read = 0;
  /// Fake time a host-name lookup of the system resolver takes before it
  /// answers; a lookup whose time-out is shorter ends at the time-out.
  std::chrono::milliseconds host_lookup_delay{0};
  /// The time-out of every host-name lookup asked.
  std::vector<std::chrono::milliseconds> host_lookup_timeouts;
  /// The random source gives bytes counting up from here.
  std::uint8_t next_random = 0x5a;
  bool random_fails = false;
  /// What process_generation() reports: a test of a fork changes it.
  std::uint64_t generation = 0;

  /// Every datagram the component sent, in order, and where it went.
  std::vector<Bytes> sent;
  std::vector<platform::Endpoint> sent_to;
  int configured_dns_reads = 0;
  int sockets_opened = 0;
  int random_draws = 0;
  std::chrono::steady_clock::time_point clock{};
  /// Total fake time spent waiting on sockets.
  std::chrono::milliseconds waited{0};

  std::unique_ptr<platform::UdpSocket> open_udp_socket() override;
  std::unique_ptr<platform::TcpStream> open_tcp_stream() override;
  platform::HostLookup lookup_host_ipv4(const std::string& host,
                                        std::chrono::milliseconds timeout) override;
  std::optional<std::string> local_host_name(int& error_code) override;
  void log_error(const std::string& message) override { logged.push_back(message); }
  platform::ConfiguredDns configured_dns() override;
  std::optional<std::string> read_machine_setting(const std::string& root,
                                                  const std::string& name) override;
  std::optional<std::string> read_file_beside_component(const std::string& file_name) override;
  std::chrono::steady_clock::time_point now() override {
    ++clock_reads;
    return clock;
  }
  bool fill_random(std::span<std::uint8_t> bytes) override;
  std::uint64_t process_generation() override { return generation; }

  /// Moves the clock on by a span spent waiting on a socket.
  void pass_waiting_time(std::chrono::steady_clock::duration span);

 private:
  std::chrono::steady_clock::duration waited_exactly_{0};
};

/// A fake platform put in place for the calling thread while it lives.
class InstalledFakePlatform : public FakePlatform {
 public:
  InstalledFakePlatform() : scope_(*this) {}

 private:
  platform::ScopedPlatform scope_;
};

}  // namespace kalvora::testing
