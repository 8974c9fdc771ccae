/*
 * Turns a daemon's command line and configuration into a listening socket, a set of account ids
 * and a descriptor for signals. A listen address is parsed as text first, then opened; a unix
 * socket starts out closed to other users and set_socket_access opens it up afterwards. Account
 * names are resolved once into a RunAs, which set_socket_access and drop_privileges both take.
 * Ownership has to be set before privileges are dropped, since handing a socket to another user
 * needs root. Functions that can fail fill an error string and leave the printing to their caller,
 * apart from the command line and the check report.
 */
#include "engine/daemon.h"

#include "engine/config.h"
#include "engine/install_paths.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <getopt.h>
#include <grp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kalvora::mta {

const char* default_config_path() { return KALVORA_MTA_DEFAULT_CONFIG; }

namespace {

void print_usage(FILE* out, const char* program, bool allow_spawn, const char* default_listen) {
  std::fprintf(out,
               "usage: %s [-f] [-e] [-c CONFIG] [-l LISTEN] [-r RESOLV_CONF]%s [-t]\n"
               "  -c, --config FILE       configuration (default %s)\n"
               "  -l, --listen ADDRESS    inet:HOST:PORT, inet:PORT@HOST or unix:PATH (default %s)\n"
               "  -r, --resolv-conf FILE  the name servers to ask (default /etc/resolv.conf)\n"
               "  -f, --foreground        stay in the foreground, log to standard error too\n"
               "  -e, --stderr-only       log to standard error only (implies -f)\n"
               "%s"
               "  -t, --check-config      check the configuration and the listen address, report, exit\n"
               "  -h, --help              show this text\n",
               program, allow_spawn ? " [-s]" : "", default_config_path(), default_listen,
               allow_spawn ? "  -s, --spawn             serve one client on standard input and output (spawn(8))\n"
                           : "");
}

std::string errno_text() { return std::strerror(errno); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Takes plain decimal digits and nothing else. "25" gives 25, while "25x" stops before the end,
// "70000" is past the upper bound, and "+25" or an empty text has no digits at its start. `port`
// is written only on success.
bool read_port(std::string_view text, std::uint16_t& port, std::string& error) {
  unsigned value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || code != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
    error = "the port is a number from 1 to 65535, not " + std::string(text);
    return false;
  }
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Numeric only: a listen address never waits on DNS.
bool read_host(std::string_view text, ListenAddress& address, std::string& error) {
  std::string host(text);
  // Brackets are dropped before the address is tested, so "[::1]" is stored as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  if (host.empty() || host == "*") {
    // An empty host stands for every address; open_tcp_listener passes it to getaddrinfo as a null
    // name.
    address.host.clear();
  } else if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    address.host = host;
  } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    address.host = host;
    address.ipv6 = true;
  } else {
    error = "the host of a listen address is an IPv4 or IPv6 address, not " + host;
    return false;
  }
  return true;
}

// Returns a listening descriptor that the caller owns, or -1 with `error` set. The socket file is
// left at mode 0600, so set_socket_access must follow before other users can connect.
int open_unix_listener(const std::string& path, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero byte, which the copy below includes.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) {
    error = "unix socket path empty or too long";
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  struct stat existing {};
  // lstat looks at the entry itself, so a symbolic link at the path is refused even when it points
  // to a socket.
  if (lstat(path.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      error = path + " exists and is not a socket";
      return -1;
    }
    // bind fails with EADDRINUSE when the path exists, so an old socket file has to go first.
    unlink(path.c_str());
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + errno_text();
    return -1;
  }
  // Made for its owner alone: the configured owner, group and mode are set
  // right after, and until then no other user may connect.
  const mode_t previous_mask = umask(0177);
  // The socket file is created with 0777 less the mask: 0777 & ~0177 = 0600. The mask belongs to
  // the whole process, so it is put back at once, whether or not bind worked.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  umask(previous_mask);
  if (!bound || listen(fd, 512) != 0) {
    // The message is built before close, which could change errno.
    error = "cannot listen on " + path + ": " + errno_text();
    close(fd);
    return -1;
  }
  return fd;
}

// Returns a listening descriptor that the caller owns, or -1 with `error` set. The address goes
// through getaddrinfo so that one path serves both IPv4 and IPv6.
int open_tcp_listener(const ListenAddress& listen_address, std::string& error) {
  const std::string port = std::to_string(listen_address.port);
  // An IPv6 host is shown in brackets, as in [::1]:10040, to keep its colons apart from the
  // port's.
  const std::string shown = (listen_address.ipv6 ? "[" + listen_address.host + "]" : listen_address.host) + ":" + port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With a null host, AI_PASSIVE yields the wildcard address. The two numeric flags rule out any
  // name or service lookup.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int code = getaddrinfo(listen_address.host.empty() ? nullptr : listen_address.host.c_str(), port.c_str(),
                               &hints, &found);
  if (code != 0) {
    // getaddrinfo reports through its own return code, so the text comes from gai_strerror and not
    // from errno.
    error = "bad listen address " + shown + ": " + gai_strerror(code);
    return -1;
  }
  // From here on `found` is owned by this function, and each return below frees it.
  const int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = "socket: " + errno_text();
    freeaddrinfo(found);
    return -1;
  }
  const int on = 1;
  // Lets bind succeed while connections of an earlier run still linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  if (bind(fd, found->ai_addr, found->ai_addrlen) != 0 || listen(fd, 512) != 0) {
    error = "cannot listen on " + shown + ": " + errno_text();
    close(fd);
    freeaddrinfo(found);
    return -1;
  }
  freeaddrinfo(found);
  return fd;
}

// The group a unix socket gets when the configuration names none: the
// MTA's, so that its processes may connect.
constexpr const char* default_socket_group = "postfix";

// The id is copied out at once because getgrnam returns static storage that a later group lookup
// may overwrite. A failed lookup looks the same as a missing group.
std::optional<gid_t> group_id(const std::string& name) {
  const group* found = getgrnam(name.c_str());
  if (found == nullptr) return std::nullopt;
  return found->gr_gid;
}

// Falls back to the number as text when the id has no entry, so messages still have something to
// show.
std::string group_name(gid_t id) {
  const group* found = getgrgid(id);
  return found != nullptr ? found->gr_name : std::to_string(id);
}

std::string user_name(uid_t id) {
  const passwd* found = getpwuid(id);
  return found != nullptr ? found->pw_name : std::to_string(id);
}

// Writes the mode in octal with at least four digits: decimal 432 becomes "0660".
std::string mode_text(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", mode);
  return text;
}

// The ids are what lchown gets; the names beside them serve the messages and the report.
struct SocketAccess {
  uid_t owner = 0;
  gid_t group = 0;
  std::string owner_name;
  std::string group_name;
};

// Starts from the account the daemon runs as and replaces only what is configured. A configured
// name that does not exist is an error, but a missing default group is passed over and the
// daemon's own group stays.
std::optional<SocketAccess> socket_access(const Config& config, const RunAs& run_as, std::string& error) {
  SocketAccess access{run_as.uid, run_as.gid, run_as.user, run_as.group};
  if (!config.socket_owner.empty()) {
    const passwd* owner = getpwnam(config.socket_owner.c_str());
    if (owner == nullptr) {
      error = "socket_owner: no user " + config.socket_owner + " on this system";
      return std::nullopt;
    }
    access.owner = owner->pw_uid;
    access.owner_name = config.socket_owner;
  }
  if (!config.socket_group.empty()) {
    const auto id = group_id(config.socket_group);
    if (!id) {
      error = "socket_group: no group " + config.socket_group + " on this system";
      return std::nullopt;
    }
    access.group = *id;
    access.group_name = config.socket_group;
  } else if (const auto id = group_id(default_socket_group)) {
    access.group = *id;
    access.group_name = default_socket_group;
  }
  return access;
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
  // getopt keeps its position in a global, so it is set back to the first argument before parsing.
  optind = 1;
  int option = 0;
  while ((option = getopt_long(argc, argv, "c:l:r:festh", long_options, nullptr)) != -1) {
    // Help ends the parsing at once: later arguments are not looked at, and the caller must test
    // `help` before using the other options.
    if (option == 'h') {
      print_usage(stdout, program, allow_spawn, default_listen);
      options.help = true;
      return options;
    }
    switch (option) {
      case 'c': options.config_path = optarg; break;
      case 'l': options.listen = optarg; break;
      case 'r': options.resolv_conf = optarg; break;
      case 'f': options.foreground = true; break;
      case 'e': options.foreground = options.stderr_only = true; break;
      case 's':
        // getopt knows -s for both daemons, so the one that does not offer it has to refuse it
        // here.
        if (!allow_spawn) {
          print_usage(stderr, program, allow_spawn, default_listen);
          return std::nullopt;
        }
        options.spawn = true;
        break;
      case 't': options.check_config = true; break;
      default: print_usage(stderr, program, allow_spawn, default_listen); return std::nullopt;
    }
  }
  // Arguments left over after the options are an error, as neither daemon takes any.
  if (optind != argc) {
    print_usage(stderr, program, allow_spawn, default_listen);
    return std::nullopt;
  }
  return options;
}

// The path is handed over through the environment, replacing a value already there. An empty path
// leaves the environment as it is.
void use_resolver_file(const std::string& path) {
  if (!path.empty()) setenv("KALVORA_RESOLV_CONF", path.c_str(), 1);
}

std::optional<ListenAddress> parse_listen_address(std::string_view text, std::string& error) {
  ListenAddress address;
  for (const std::string_view prefix : {"unix:", "local:"}) {
    if (!starts_with(text, prefix)) continue;
    address.is_unix = true;
    address.path = std::string(text.substr(prefix.size()));
    if (address.path.empty() || address.path.size() >= sizeof(sockaddr_un::sun_path)) {
      error = "the path of a unix socket is 1 to " + std::to_string(sizeof(sockaddr_un::sun_path) - 1) + " bytes";
      return std::nullopt;
    }
    return address;
  }
  bool milter_form = false;
  std::string_view rest = text;
  if (starts_with(rest, "inet6:")) {
    rest.remove_prefix(6);
    milter_form = true;
    if (rest.find('@') == std::string_view::npos) {
      error = "expected inet6:PORT@ADDRESS, found " + std::string(text);
      return std::nullopt;
    }
  } else if (starts_with(rest, "inet:")) {
    rest.remove_prefix(5);
    // libmilter's "inet:PORT" alone listens on every address.
    milter_form = rest.find('@') != std::string_view::npos || rest.find(':') == std::string_view::npos;
  }
  std::string_view host;
  std::string_view port;
  if (milter_form) {
    const auto at = rest.find('@');
    // Without an "@", `at` is npos and substr takes the whole rest as the port.
    port = rest.substr(0, at);
    host = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  } else {
    // The last colon is the one that separates the port, so "[::1]:10040" splits into "[::1]" and
    // "10040".
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
      error = "expected inet:HOST:PORT, inet:PORT@HOST or unix:PATH, found " + std::string(text);
      return std::nullopt;
    }
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (!read_port(port, address.port, error) || !read_host(host, address, error)) return std::nullopt;
  if (starts_with(text, "inet6:") && !address.host.empty() && !address.ipv6) {
    error = "inet6: takes an IPv6 address, not " + address.host;
    return std::nullopt;
  }
  return address;
}

int open_listener(const ListenAddress& address, std::string& error) {
  return address.is_unix ? open_unix_listener(address.path, error) : open_tcp_listener(address, error);
}

// Only looks accounts up and changes nothing; drop_privileges acts on the result later. Not
// started as root, it ignores the configured user and group.
std::optional<RunAs> resolve_run_as(const Config& config, std::string& error) {
  RunAs run_as;
  if (geteuid() != 0) {
    run_as.uid = geteuid();
    run_as.gid = getegid();
    run_as.user = user_name(run_as.uid);
    run_as.group = group_name(run_as.gid);
    return run_as;
  }
  const passwd* account = getpwnam(config.user.c_str());
  if (account == nullptr) {
    error = "user: no user " + config.user + " on this system to run as; create it (the Debian package makes "
            "it), or set user = root to keep running as root";
    return std::nullopt;
  }
  run_as.uid = account->pw_uid;
  run_as.gid = account->pw_gid;
  run_as.user = config.user;
  run_as.group = group_name(run_as.gid);
  if (!config.group.empty()) {
    const auto id = group_id(config.group);
    if (!id) {
      error = "group: no group " + config.group + " on this system";
      return std::nullopt;
    }
    run_as.gid = *id;
    run_as.group = config.group;
  }
  // A group other than root's counts too, so user = root with another group still goes through
  // drop_privileges.
  run_as.changes_user = run_as.uid != 0 || run_as.gid != 0;
  return run_as;
}

bool set_socket_access(const std::string& path, const Config& config, const RunAs& run_as, std::string& error) {
  const auto access = socket_access(config, run_as, error);
  if (!access) return false;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) {
    error = "cannot find the socket " + path + ": " + errno_text();
    return false;
  }
  // Not root, a daemon may still hand its socket to a group it belongs to.
  if ((status.st_uid != access->owner || status.st_gid != access->group) &&
      lchown(path.c_str(), access->owner, access->group) != 0) {
    error = "cannot give the socket " + path + " the owner " + access->owner_name + " and the group " +
            access->group_name + ": " + errno_text() + " (see socket_owner and socket_group)";
    return false;
  }
  // The mode comes after the owner and group: set earlier, it would open the socket to the group
  // it had before.
  if (chmod(path.c_str(), config.socket_mode) != 0) {
    error = "cannot give the socket " + path + " the mode " + mode_text(config.socket_mode) + ": " + errno_text();
    return false;
  }
  return true;
}

// Does nothing and succeeds when not root or when no change is configured. It must run after the
// work that needs root.
bool drop_privileges(const RunAs& run_as, std::string& error) {
  if (geteuid() != 0 || !run_as.changes_user) return true;
  // The order matters: setuid comes last because the two group calls need the root rights it gives
  // up. Called as root, it sets the real, effective and saved ids together.
  if (initgroups(run_as.user.c_str(), run_as.gid) != 0 || setgid(run_as.gid) != 0 || setuid(run_as.uid) != 0) {
    error = "cannot become user " + run_as.user + " and group " + run_as.group + ": " + errno_text();
    return false;
  }
  // Tries to become root again and treats success as a failure. When the target user is root
  // itself, the test would mean nothing and is skipped.
  if (run_as.uid != 0 && (setuid(0) == 0 || geteuid() == 0)) {
    error = "still able to become root after becoming user " + run_as.user;
    return false;
  }
  return true;
}

// Expects a configuration that was already read without errors, since its first line says so
// unconditionally. It opens no socket and changes no account; the first problem found ends it with
// status 1.
int report_check(const char* program, const DaemonOptions& options, const Config& config) {
  std::printf("%s: configuration %s: every line read and valid\n", program, options.config_path.c_str());
  std::string error;
  std::optional<ListenAddress> address;
  // Under --spawn no address is parsed, so `address` stays empty and the socket part below is
  // skipped as well.
  if (!options.spawn) {
    address = parse_listen_address(options.listen, error);
    if (!address) {
      std::fprintf(stderr, "%s: listen address %s: %s\n", program, options.listen.c_str(), error.c_str());
      return 1;
    }
    std::printf("%s: listen address %s: valid\n", program, options.listen.c_str());
  }
  const auto run_as = resolve_run_as(config, error);
  if (!run_as) {
    std::fprintf(stderr, "%s: %s\n", program, error.c_str());
    return 1;
  }
  if (address && address->is_unix) {
    const auto access = socket_access(config, *run_as, error);
    if (!access) {
      std::fprintf(stderr, "%s: %s\n", program, error.c_str());
      return 1;
    }
    std::printf("%s: socket %s: owner %s, group %s, mode %s\n", program, address->path.c_str(),
                access->owner_name.c_str(), access->group_name.c_str(), mode_text(config.socket_mode).c_str());
  }
  if (geteuid() == 0) {
    std::printf("%s: started as root, it runs as user %s, group %s once its socket is open\n", program,
                run_as->user.c_str(), run_as->group.c_str());
  } else {
    std::printf("%s: runs as user %s, group %s (the user that starts it)\n", program, run_as->user.c_str(),
                run_as->group.c_str());
  }
  std::printf("OK\n");
  return 0;
}

sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  // Threads inherit the mask of the thread that creates them, so this has to run before any are
  // started. A blocked signal stays pending until the signal descriptor is read.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return signals;
}

// Takes one signal per call. The descriptor does not block, so with nothing pending the read fails
// and the result is 0.
int take_signal(int signal_fd) {
  signalfd_siginfo info{};
  if (read(signal_fd, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) return 0;
  return static_cast<int>(info.ssi_signo);
}

// The signals are blocked before the descriptor is made; otherwise their default action would end
// the process instead of leaving them to be read. Returns -1 when signalfd fails.
int stop_signal_descriptor() {
  sigset_t signals = block_stop_signals();
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace kalvora::mta
