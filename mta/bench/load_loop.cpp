/*
 * Drives a load test in passes: every connection is a thread that calls the client's exchange
 * function again and again, and each pass ends in one JSON line. CPU ticks and Unbound's query
 * count are read before and after a pass, and only their differences are reported, per completed
 * request. The threads of a pass are joined before its results are read, so passes never overlap.
 * The socket helpers report failure by return value, which lets an exchange give up its connection
 * without ending the run. The option helpers turn a command line into the settings of the loop.
 */
#include "load_loop.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

namespace kalvora::bench {
namespace {

// Clock ticks of user and system time of the processes.
long long cpu_ticks(const std::vector<int>& pids) {
  long long total = 0;
  for (const int pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields count from its ")".
    const auto close_paren = text.rfind(')');
    // A process that is gone gives an empty text and adds nothing to the sum.
    if (close_paren == std::string::npos || close_paren + 2 > text.size()) continue;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    // The text after ") " begins with field 3, the process state, hence the start at 3; utime is
    // field 14 and stime field 15.
    for (int index = 3; fields >> field; ++index) {
      if (index == 14) utime = std::atoll(field.c_str());
      if (index == 15) {
        stime = std::atoll(field.c_str());
        break;
      }
    }
    total += utime + stime;
  }
  return total;
}

// The queries Unbound has received, or -1 without its counters.
long long unbound_queries(const std::string& conf) {
  // The path goes to the shell between single quotes, so one that holds a quote itself is turned
  // away and the queries stay uncounted.
  if (conf.empty() || conf.find('\'') != std::string::npos) return -1;
  // stats_noreset leaves the counters running, which the subtraction of two readings in run_passes
  // depends on.
  const std::string command = "unbound-control -c '" + conf + "' stats_noreset 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  long long queries = -1;
  char line[512];
  while (std::fgets(line, sizeof(line), pipe) != nullptr) {
    if (std::strncmp(line, "total.num.queries=", 18) == 0) queries = std::atoll(line + 18);
  }
  pclose(pipe);
  return queries;
}

// Reorders the vector but keeps its values, so it can be called again for another fraction. With
// 200 latencies and 0.99 the index is 198, the second largest; the min keeps a fraction of 1
// inside the vector. Takes seconds and returns milliseconds, 0 when there are none.
double percentile_ms(std::vector<double>& latencies, double fraction) {
  if (latencies.empty()) return 0;
  const auto index = std::min(latencies.size() - 1, static_cast<std::size_t>(fraction * latencies.size()));
  std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(index), latencies.end());
  return latencies[index] * 1000;
}

// Latencies are in seconds and cover completed exchanges only; failed ones appear just in errors.
struct PassResult {
  std::vector<double> latencies;
  unsigned errors = 0;
  double seconds = 0;
};

// Runs one pass on every connection: the cold pass takes each request once
// from a shared cursor; a warm pass (deadline set) cycles until it, each
// connection from its own place in the list.
PassResult run_pass(const LoopSettings& settings, const Exchange& exchange, std::optional<Clock::time_point> deadline) {
  PassResult result;
  std::mutex mutex;
  std::atomic<std::size_t> cursor{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (std::size_t c = 0; c < settings.connections; ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      unsigned errors = 0;
      // Spreads the starting places: 4 connections over 10 requests begin at 0, 2, 5 and 7.
      std::size_t next = c * settings.requests / settings.connections;
      for (;;) {
        std::size_t index;
        if (deadline) {
          // Checked only between exchanges, so one under way at the deadline still finishes and
          // counts, and the pass may last a little longer than asked.
          if (Clock::now() >= *deadline) break;
          index = next++ % settings.requests;
        } else {
          // The atomic increment hands each index to one thread. An index whose exchange fails is
          // not tried again.
          index = cursor++;
          if (index >= settings.requests) break;
        }
        // Runs on several threads at once, but a given connection number belongs to one thread per
        // pass, so state kept per connection needs no lock; state shared between connections does.
        const auto latency = exchange(c, index);
        if (!latency) {
          ++errors;
          break;
        }
        mine.push_back(std::chrono::duration<double>(*latency).count());
      }
      // Each thread merges once, after its last exchange, so the lock does not disturb the
      // latencies being measured.
      const std::lock_guard lock(mutex);
      result.latencies.insert(result.latencies.end(), mine.begin(), mine.end());
      result.errors += errors;
    });
  }
  for (auto& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

// At 100 ticks a second one tick is 10000 us, so 50 ticks over 1000 requests give 500 us each. A
// questions value of -1 stays -1 in the output, which tells "not counted" from a true 0.
void report(const char* name, PassResult& result, long long ticks, long long questions) {
  const double requests = static_cast<double>(result.latencies.size());
  const double per_tick_us = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double cpu_us = requests > 0 ? static_cast<double>(ticks) * per_tick_us / requests : 0;
  const double per_request = requests > 0 && questions >= 0 ? static_cast<double>(questions) / requests : -1;
  std::printf(
      "{\"pass\": \"%s\", \"requests\": %.0f, \"seconds\": %.3f, \"rate\": %.1f, \"p50_ms\": %.3f, "
      "\"p99_ms\": %.3f, \"p999_ms\": %.3f, \"cpu_us_per_request\": %.1f, \"questions_per_request\": %.3f, "
      "\"errors\": %u}\n",
      name, requests, result.seconds, result.seconds > 0 ? requests / result.seconds : 0,
      percentile_ms(result.latencies, 0.5), percentile_ms(result.latencies, 0.99),
      percentile_ms(result.latencies, 0.999), cpu_us, per_request, result.errors);
  // Hands over each line as its pass ends, even when stdout is a pipe and would be buffered.
  std::fflush(stdout);
}

void set_io_timeouts(int fd) {
  const timeval timeout{io_timeout_seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
}

}  // namespace

// The host must be a dotted quad, as inet_pton resolves no names. A port that is not a number
// becomes 0 in atoi and is refused.
int connect_tcp(const std::string& host_port) {
  const auto colon = host_port.rfind(':');
  if (colon == std::string::npos) return -1;
  const int port = std::atoi(host_port.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, host_port.substr(0, colon).c_str(), &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  set_io_timeouts(fd);
  return fd;
}

bool write_all(int fd, const char* data, std::size_t size) {
  std::size_t sent = 0;
  while (sent < size) {
    // A peer that closed its end is an error of this exchange, not a
    // signal that ends the client.
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // An expired time-out also arrives here, as -1 with EAGAIN, and is not retried.
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool read_exactly(int fd, char* data, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    // 0 means the peer closed before all bytes came; what was read so far stays in the buffer.
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void run_passes(const LoopSettings& settings, const Exchange& exchange) {
  // Pass 0 is the cold one and has no deadline, so warm_passes of 3 prints four lines.
  for (unsigned pass = 0; pass <= settings.warm_passes; ++pass) {
    const long long ticks_before = cpu_ticks(settings.cpu_pids);
    const long long queries_before = unbound_queries(settings.unbound_conf);
    std::optional<Clock::time_point> deadline;
    if (pass > 0) {
      // Set after the counters are read, so the time unbound-control takes does not shorten the
      // pass.
      deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(settings.seconds));
    }
    PassResult result = run_pass(settings, exchange, deadline);
    const long long queries_after = unbound_queries(settings.unbound_conf);
    const long long questions = queries_before >= 0 && queries_after >= 0 ? queries_after - queries_before : -1;
    report(pass == 0 ? "cold" : "warm", result, cpu_ticks(settings.cpu_pids) - ticks_before, questions);
  }
}

// For "prog --seconds 5 -- cmd" rest becomes 4, the index of "cmd"; without "--" it is argc. The
// word after an option is taken as its value whatever it looks like, even "--".
std::optional<std::vector<std::pair<std::string, std::string>>> option_pairs(int argc, char** argv, int& rest) {
  std::vector<std::pair<std::string, std::string>> pairs;
  rest = argc;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") {
      rest = i + 1;
      break;
    }
    if (i + 1 >= argc || argument.rfind("--", 0) != 0) return std::nullopt;
    pairs.emplace_back(argument.substr(2), argv[++i]);
  }
  return pairs;
}

// A repeated option replaces the earlier value, except cpu-pid, which collects. Text that is no
// number makes the std::sto functions throw.
bool take_client_option(const std::string& name, const std::string& value, ClientOptions& options) {
  if (name == "cases") options.cases_path = value;
  else if (name == "connections") options.connections = static_cast<unsigned>(std::stoul(value));
  else if (name == "seconds") options.seconds = std::stod(value);
  else if (name == "passes") options.passes = static_cast<unsigned>(std::stoul(value));
  else if (name == "unbound-conf") options.unbound_conf = value;
  else if (name == "cpu-pid") options.cpu_pids.push_back(std::stoi(value));
  else if (name == "connect") options.connect = value;
  else return false;
  return true;
}

LoopSettings loop_settings(const ClientOptions& options, std::size_t requests) {
  LoopSettings settings;
  settings.connections = options.connections;
  settings.requests = requests;
  settings.seconds = options.seconds;
  settings.warm_passes = options.passes;
  settings.unbound_conf = options.unbound_conf;
  settings.cpu_pids = options.cpu_pids;
  return settings;
}

}  // namespace kalvora::bench
