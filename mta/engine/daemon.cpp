/*
 * Turns command-line arguments into DaemonOptions, opens the listening socket and prepares the
 * signals that stop a daemon. Listener failures come back as -1 with a text in the caller's error
 * string; a descriptor that is returned belongs to the caller. The order of calls matters: the
 * resolver variable must be set and the stop signals blocked before other threads start, because
 * setenv must not race with readers of the environment and a thread inherits the signal mask of
 * its creator.
 */
#include "engine/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <netdb.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalvora::mta {
namespace {

// The four %s are filled by position: program, the optional -s, the default address, the spawn
// line. Without allow_spawn the help leaves out the option that parse_command_line would refuse.
void print_usage(const char* program, bool allow_spawn, const char* default_listen) {
  std::fprintf(stderr,
               "usage: %s [-f] [-e] [-c CONFIG] [-l LISTEN] [-r RESOLV_CONF]%s [-t]\n"
               "  -c, --config FILE       configuration (default /etc/kalvora/kalvora-mta.conf)\n"
               "  -l, --listen ADDRESS    inet:HOST:PORT or unix:PATH (default %s)\n"
               "  -r, --resolv-conf FILE  the name servers to ask (default /etc/resolv.conf)\n"
               "  -f, --foreground        stay in the foreground, log to standard error too\n"
               "  -e, --stderr-only       log to standard error only (implies -f)\n"
               "%s"
               "  -t, --check-config      read the configuration, report, exit\n",
               program, allow_spawn ? " [-s]" : "", default_listen,
               allow_spawn ? "  -s, --spawn             serve one client on standard input and output (spawn(8))\n"
                           : "");
}

std::string errno_text() { return std::strerror(errno); }

int open_unix_listener(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero that the copy below includes. On Linux it has 108
  // bytes, so a path of 107 characters is the longest accepted.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    error = "unix socket path empty or too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat existing {};
  // lstat does not follow a symbolic link, so a link is refused even when it points to a socket.
  // bind fails on a path that exists, hence the unlink.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = path + " exists and is not a socket";
      return -1;
    }
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + errno_text();
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 512) != 0) {
    // The text is built before close, which may change errno.
    error = "cannot listen on " + path + ": " + errno_text();
    close(fd);
    return -1;
  }
  return fd;
}

int open_tcp_listener(const std::string& host_port, std::string& error) {
  const auto colon = host_port.rfind(':');
  if (colon == std::string::npos || colon + 1 == host_port.size()) {
    error = "expected HOST:PORT, found " + host_port;
    return -1;
  }
  std::string host = host_port.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string port = host_port.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only: a listen address never waits on DNS.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // An empty host, as in ":10030", becomes null, which with AI_PASSIVE means the wildcard address.
  // Only the first address found is bound.
  const int code = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (code != 0) {
    error = "bad listen address " + host_port + ": " + gai_strerror(code);
    return -1;
  }
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + errno_text();
    freeaddrinfo(found);
    return -1;
  }
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 512) != 0) {
    error = "cannot listen on " + host_port + ": " + errno_text();
    close(fd);
    freeaddrinfo(found);
    return -1;
  }
  freeaddrinfo(found);
  return fd;
}

}  // namespace

std::optional<DaemonOptions> parse_command_line(int argc, char** argv, const char* program, bool allow_spawn,
                                                const char* default_listen) {
  static const option long_options[] = {
      {"config", required_argument, nullptr, 'c'},     {"listen", required_argument, nullptr, 'l'},
      {"resolv-conf", required_argument, nullptr, 'r'}, {"foreground", no_argument, nullptr, 'f'},
      {"stderr-only", no_argument, nullptr, 'e'},      {"spawn", no_argument, nullptr, 's'},
      {"check-config", no_argument, nullptr, 't'},     {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0}};
  DaemonOptions options;
  options.listen = default_listen;
  // getopt_long keeps its position in this global; resetting it lets the function run again in the
  // same process.
  optind = 1;
  int option = 0;
  while ((option = getopt_long(argc, argv, "c:l:r:festh", long_options, nullptr)) != -1) {
    switch (option) {
      case 'c': options.config_path = optarg; break;
      case 'l': options.listen = optarg; break;
      case 'r': options.resolv_conf = optarg; break;
      case 'f': options.foreground = true; break;
      case 'e': options.foreground = options.stderr_only = true; break;
      case 's':
        if (!allow_spawn) {
          print_usage(program, allow_spawn, default_listen);
          return std::nullopt;
        }
        options.spawn = true;
        break;
      case 't': options.check_config = true; break;
      // --help ends here too, so the caller gets nothing for it, just as for an unknown option.
      default: print_usage(program, allow_spawn, default_listen); return std::nullopt;
    }
  }
  // getopt_long moves operands behind the options, so an index short of argc means a stray word.
  if (optind != argc) {
    print_usage(program, allow_spawn, default_listen);
    return std::nullopt;
  }
  return options;
}

void use_resolver_file(const std::string& path) {
  // An empty path leaves an inherited value in place; otherwise the final 1 overwrites it.
  if (!path.empty()) setenv("KALVORA_RESOLV_CONF", path.c_str(), 1);
}

int open_listener(const std::string& address, std::string& error) {
  if (address.rfind("unix:", 0) == 0) return open_unix_listener(address.substr(5), error);
  if (address.rfind("inet:", 0) == 0) return open_tcp_listener(address.substr(5), error);
  return open_tcp_listener(address, error);
}

sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // A blocked signal stays pending instead of ending the process, which is what lets signalfd
  // deliver it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

int stop_signal_descriptor() {
  sigset_t signals = block_stop_signals();
  // Non-blocking, so a read with no signal pending fails with EAGAIN instead of waiting. A failure
  // of signalfd reaches the caller as -1.
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace kalvora::mta
