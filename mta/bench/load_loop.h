#pragma once
// The closed loop the load clients of mta/bench share (policy-load-client,
// milter-load-client): connections that each send one request, wait for
// its answer and send the next; a cold pass over every request once, then
// warm passes of a given length; one JSON line per pass with the latency
// percentiles, the CPU time of the service per request (from /proc) and the
// questions Unbound received per request (from its counters).

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kalvora::bench {

using Clock = std::chrono::steady_clock;

/// How long a client waits for one read or write before it counts the
/// exchange as failed: well above any decision budget, so that only a hung
/// service trips it.
constexpr int io_timeout_seconds = 30;

/// A TCP connection to HOST:PORT (IPv4) with Nagle's algorithm off and the
/// read and write time-outs above, or -1.
int connect_tcp(const std::string& host_port);

/// Writes all of `data` to a socket; false when the peer closed, failed or
/// timed out.
bool write_all(int fd, const char* data, std::size_t size);

/// Reads exactly `size` bytes; false when the peer closed, failed or timed
/// out first.
bool read_exactly(int fd, char* data, std::size_t size);

/// One request on one connection: the latency the client counts for it, or
/// nothing when the exchange failed (the connection is then given up for
/// the pass).
using Exchange = std::function<std::optional<Clock::duration>(std::size_t connection, std::size_t request)>;

struct LoopSettings {
  std::size_t connections = 1;
  std::size_t requests = 0;
  /// The length of each warm pass.
  double seconds = 3;
  unsigned warm_passes = 3;
  /// Unbound's configuration, for its counters; empty: not counted.
  std::string unbound_conf;
  /// The processes whose CPU time is the service's.
  std::vector<int> cpu_pids;
};

/// Runs the cold pass and the warm passes, one thread per connection, and
/// prints one JSON line per pass.
void run_passes(const LoopSettings& settings, const Exchange& exchange);

/// The options every client takes: --cases, --connections, --seconds,
/// --passes, --unbound-conf, --cpu-pid (repeated) and --connect.
struct ClientOptions {
  std::string cases_path;
  unsigned connections = 1;
  double seconds = 5;
  unsigned passes = 3;
  std::string unbound_conf;
  std::vector<int> cpu_pids;
  std::string connect;
};

/// Takes the option `name` into `options`; false when it is not one of
/// the options every client takes.
bool take_client_option(const std::string& name, const std::string& value, ClientOptions& options);

/// The loop's settings for `options`, over `requests` requests.
LoopSettings loop_settings(const ClientOptions& options, std::size_t requests);

/// The value of `--NAME VALUE` options in argv order, for the clients'
/// small command lines: (name, value) pairs until "--" (whose position is
/// returned in `rest`), or nothing when an option lacks its value.
std::optional<std::vector<std::pair<std::string, std::string>>> option_pairs(int argc, char** argv, int& rest);

}  // namespace kalvora::bench
