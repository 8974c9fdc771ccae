// policy-load-client: a closed-loop client of the Postfix policy delegation
// protocol, the load side of mta/bench/policy_load.py.
//
//   policy-load-client --cases FILE --connections N [--seconds S] [--passes K]
//                      [--unbound-conf CONF] [--cpu-pid PID]...
//                      (--connect HOST:PORT | -- COMMAND [ARGS...])
//
// FILE holds one request per line: client address, sender, HELO name,
// separated by spaces. With --connect, N connections to a listening service;
// with a COMMAND, N processes of it, each serving one client on its standard
// input and output as under spawn(8). Each connection sends a request, waits
// for its answer, and sends the next.
//
// The cold pass sends every request of the file once, spread over the
// connections; each warm pass then sends requests for S seconds. One JSON
// line per pass: requests, requests/s, latency percentiles, CPU of the
// service per request (from /proc of the --cpu-pid processes, or of the
// spawned ones) and the questions Unbound received per request (from its
// counters, when --unbound-conf names its configuration).

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string cases_path;
  unsigned connections = 1;
  double seconds = 5;
  unsigned passes = 3;
  std::string unbound_conf;
  std::vector<int> cpu_pids;
  std::string connect;
  std::vector<std::string> command;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") {
      options.command.assign(argv + i + 1, argv + argc);
      break;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (argument == "--cases") options.cases_path = value;
    else if (argument == "--connections") options.connections = static_cast<unsigned>(std::stoul(value));
    else if (argument == "--seconds") options.seconds = std::stod(value);
    else if (argument == "--passes") options.passes = static_cast<unsigned>(std::stoul(value));
    else if (argument == "--unbound-conf") options.unbound_conf = value;
    else if (argument == "--cpu-pid") options.cpu_pids.push_back(std::stoi(value));
    else if (argument == "--connect") options.connect = value;
    else return std::nullopt;
  }
  if (options.cases_path.empty() || options.connections == 0) return std::nullopt;
  if (options.connect.empty() == options.command.empty()) return std::nullopt;
  return options;
}

std::vector<std::string> read_requests(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> requests;
  std::string address;
  std::string sender;
  std::string helo;
  while (file >> address >> sender >> helo) {
    requests.push_back("request=smtpd_access_policy\nprotocol_state=RCPT\nprotocol_name=SMTP\n"
                       "client_address=" + address + "\nclient_name=unknown\nhelo_name=" + helo +
                       "\nsender=" + sender + "\nrecipient=user@inbox.test\ninstance=");
  }
  return requests;
}

int connect_to(const std::string& where) {
  const auto colon = where.rfind(':');
  if (colon == std::string::npos) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1))));
  if (inet_pton(AF_INET, where.substr(0, colon).c_str(), &address.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

// A process of `command` with one end of a socket pair as its standard
// input and output; the other end is returned.
int spawn_server(const std::vector<std::string>& command, pid_t& pid) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    dup2(pair[1], STDIN_FILENO);
    dup2(pair[1], STDOUT_FILENO);
    std::vector<char*> arguments;
    for (const auto& part : command) arguments.push_back(const_cast<char*>(part.c_str()));
    arguments.push_back(nullptr);
    execvp(arguments[0], arguments.data());
    _exit(127);
  }
  close(pair[1]);
  return pair[0];
}

// One answer: the bytes up to the empty line. False when the peer closed
// or failed. Each request names a message of its own (`instance`): the
// services keep the verdict of a message for its further recipients.
bool exchange(int fd, const std::string& request_start, std::uint64_t instance, std::string& buffer) {
  const std::string request = request_start + std::to_string(instance) + "\n\n";
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = write(fd, request.data() + sent, request.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  for (;;) {
    const auto end = buffer.find("\n\n");
    if (end != std::string::npos) {
      buffer.erase(0, end + 2);
      return true;
    }
    if (buffer.size() > 65536) return false;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Clock ticks of user and system time of the processes.
long long cpu_ticks(const std::vector<int>& pids) {
  long long total = 0;
  for (const int pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields count from its ")".
    const auto close_paren = text.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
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
  if (conf.empty()) return -1;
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

double percentile_ms(std::vector<double>& latencies, double fraction) {
  if (latencies.empty()) return 0;
  const auto index = std::min(latencies.size() - 1, static_cast<std::size_t>(fraction * latencies.size()));
  std::nth_element(latencies.begin(), latencies.begin() + static_cast<std::ptrdiff_t>(index), latencies.end());
  return latencies[index] * 1000;
}

struct PassResult {
  std::vector<double> latencies;
  unsigned errors = 0;
  double seconds = 0;
};

// Runs one pass on every connection: the cold pass takes each request once
// from a shared cursor; a warm pass (deadline set) cycles until it.
PassResult run_pass(const std::vector<int>& fds, const std::vector<std::string>& requests,
                    std::optional<Clock::time_point> deadline, std::atomic<std::uint64_t>& instances) {
  PassResult result;
  std::mutex mutex;
  std::atomic<std::size_t> cursor{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (std::size_t c = 0; c < fds.size(); ++c) {
    threads.emplace_back([&, c] {
      std::vector<double> mine;
      unsigned errors = 0;
      std::string buffer;
      std::size_t next = c * requests.size() / fds.size();
      for (;;) {
        std::size_t index;
        if (deadline) {
          if (Clock::now() >= *deadline) break;
          index = next++ % requests.size();
        } else {
          index = cursor++;
          if (index >= requests.size()) break;
        }
        const auto asked = Clock::now();
        if (!exchange(fds[c], requests[index], ++instances, buffer)) {
          ++errors;
          break;
        }
        mine.push_back(std::chrono::duration<double>(Clock::now() - asked).count());
      }
      const std::lock_guard lock(mutex);
      result.latencies.insert(result.latencies.end(), mine.begin(), mine.end());
      result.errors += errors;
    });
  }
  for (auto& thread : threads) thread.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

void report(const char* name, PassResult& result, long long ticks, long long questions) {
  const double requests = static_cast<double>(result.latencies.size());
  const double per_tick_us = 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  const double cpu_us = requests > 0 ? static_cast<double>(ticks) * per_tick_us / requests : 0;
  const double per_request = requests > 0 && questions >= 0 ? static_cast<double>(questions) / requests : -1;
  std::printf(
      "{\"pass\": \"%s\", \"requests\": %.0f, \"seconds\": %.3f, \"rate\": %.1f, \"p50_ms\": %.3f, "
      "\"p99_ms\": %.3f, \"p999_ms\": %.3f, \"cpu_us_per_request\": %.1f, \"questions_per_request\": %.3f, "
      "\"errors\": %u}\n",
      name, requests, result.seconds, requests / result.seconds, percentile_ms(result.latencies, 0.5),
      percentile_ms(result.latencies, 0.99), percentile_ms(result.latencies, 0.999), cpu_us, per_request,
      result.errors);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: policy-load-client --cases FILE --connections N [--seconds S] [--passes K] "
                 "[--unbound-conf CONF] [--cpu-pid PID]... (--connect HOST:PORT | -- COMMAND [ARGS...])\n");
    return 2;
  }
  const auto requests = read_requests(options->cases_path);
  if (requests.empty()) {
    std::fprintf(stderr, "policy-load-client: no requests in %s\n", options->cases_path.c_str());
    return 1;
  }
  std::vector<int> fds;
  std::vector<int> cpu_pids = options->cpu_pids;
  std::vector<pid_t> children;
  for (unsigned i = 0; i < options->connections; ++i) {
    pid_t pid = -1;
    const int fd = options->connect.empty() ? spawn_server(options->command, pid) : connect_to(options->connect);
    if (fd < 0) {
      std::fprintf(stderr, "policy-load-client: connection %u: %s\n", i, std::strerror(errno));
      return 1;
    }
    fds.push_back(fd);
    if (pid > 0) {
      children.push_back(pid);
      cpu_pids.push_back(pid);
    }
  }
  std::atomic<std::uint64_t> instances{0};
  for (unsigned pass = 0; pass <= options->passes; ++pass) {
    const long long ticks_before = cpu_ticks(cpu_pids);
    const long long queries_before = unbound_queries(options->unbound_conf);
    std::optional<Clock::time_point> deadline;
    if (pass > 0) {
      deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(options->seconds));
    }
    PassResult result = run_pass(fds, requests, deadline, instances);
    const long long queries_after = unbound_queries(options->unbound_conf);
    const long long questions = queries_before >= 0 && queries_after >= 0 ? queries_after - queries_before : -1;
    report(pass == 0 ? "cold" : "warm", result, cpu_ticks(cpu_pids) - ticks_before, questions);
  }
  for (const int fd : fds) close(fd);
  for (const pid_t child : children) waitpid(child, nullptr, 0);
  return 0;
}
