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

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "load_loop.h"

namespace {

using kalvora::bench::Clock;

struct Options : kalvora::bench::ClientOptions {
  std::vector<std::string> command;
};

std::optional<Options> parse_options(int argc, char** argv) {
  int rest = argc;
  const auto pairs = kalvora::bench::option_pairs(argc, argv, rest);
  if (!pairs) return std::nullopt;
  Options options;
  options.command.assign(argv + rest, argv + argc);
  for (const auto& [name, value] : *pairs) {
    if (!kalvora::bench::take_client_option(name, value, options)) return std::nullopt;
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
  if (!kalvora::bench::write_all(fd, request.data(), request.size())) return false;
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
    const int fd = options->connect.empty() ? spawn_server(options->command, pid)
                                            : kalvora::bench::connect_tcp(options->connect);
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
  std::vector<std::string> buffers(fds.size());
  // The spawned servers' CPU time is the service's too.
  kalvora::bench::LoopSettings settings = kalvora::bench::loop_settings(*options, requests.size());
  settings.cpu_pids = cpu_pids;
  kalvora::bench::run_passes(settings, [&](std::size_t c, std::size_t index) -> std::optional<Clock::duration> {
    const auto asked = Clock::now();
    if (!exchange(fds[c], requests[index], ++instances, buffers[c])) return std::nullopt;
    return Clock::now() - asked;
  });
  for (const int fd : fds) close(fd);
  for (const pid_t child : children) waitpid(child, nullptr, 0);
  return 0;
}
