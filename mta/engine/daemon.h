#pragma once
// What both daemons share outside the decision: the command line, the
// listening socket, and the signals that end them.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::mta {

struct Config;

/// Where the configuration is read when -c does not say: etc/kalvora under
/// the install prefix (/etc/kalvora for the Debian package, /usr/local/etc/kalvora
/// for a source install with the default prefix).
const char* default_config_path();

/// The command line of a daemon.
struct DaemonOptions {
  std::string config_path = default_config_path();
  /// See parse_listen_address; "" for the default.
  std::string listen;
  /// A resolv.conf naming the name server the library asks.
  std::string resolv_conf;
  bool foreground = false;
  /// Log to standard error only (the tests; a journal that takes stderr).
  bool stderr_only = false;
  /// kalvora-policyd under spawn(8): one client on standard input/output.
  bool spawn = false;
  /// Read and check the configuration, then exit.
  bool check_config = false;
  /// --help: the usage went to standard output; exit with success.
  bool help = false;
};

/// Reads the command line; on a bad one prints the usage to standard error
/// and returns nothing. `allow_spawn` offers --spawn (the policy service).
std::optional<DaemonOptions> parse_command_line(int argc, char** argv, const char* program, bool allow_spawn,
                                                const char* default_listen);

/// Points the library at the resolver file, before any thread asks.
void use_resolver_file(const std::string& path);

/// A listening address: a TCP host (numeric, "" for every address) and
/// port, or the path of a unix socket.
struct ListenAddress {
  bool is_unix = false;
  std::string host;
  bool ipv6 = false;
  std::uint16_t port = 0;
  std::string path;
};

/// Reads "inet:HOST:PORT", "HOST:PORT", "inet:[IPV6]:PORT", libmilter's
/// "inet:PORT@HOST" and "inet6:PORT@HOST", and "unix:PATH" or "local:PATH".
/// A port is 1 to 65535 and a host is an address, never a name to look up.
std::optional<ListenAddress> parse_listen_address(std::string_view text, std::string& error);

/// Opens a listening stream socket; -1 with `error` set when it cannot. TCP
/// sockets reuse the address, so a restarted daemon binds at once; a stale
/// unix socket file is replaced, anything else at its path is left alone.
int open_listener(const ListenAddress& address, std::string& error);

/// Who a daemon runs as once its socket is open.
struct RunAs {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;
  std::string group;
  /// Started as root and configured to become another user.
  bool changes_user = false;
};

/// Works out the user and group from the configuration: started as root,
/// the configured accounts, which must exist (`user = root` keeps root);
/// started as anyone else, that user as it is. Nothing when an account is
/// missing, with `error` saying which.
std::optional<RunAs> resolve_run_as(const Config& config, std::string& error);

/// Gives a unix socket the configured owner, group and mode.
bool set_socket_access(const std::string& path, const Config& config, const RunAs& run_as, std::string& error);

/// Becomes the user and group of `run_as` for good (its supplementary
/// groups too), and makes sure that root cannot be regained.
bool drop_privileges(const RunAs& run_as, std::string& error);

/// What -t does for both daemons: prints what it checked to standard output
/// and "OK" (the errors to standard error), and gives the exit status.
int report_check(const char* program, const DaemonOptions& options, const Config& config);

/// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and every
/// thread made after the call, ignores SIGPIPE (a peer that closes while we
/// write must not end the daemon), and returns the set of stop signals.
sigset_t block_stop_signals();

/// A descriptor that becomes readable once SIGTERM, SIGINT or SIGHUP has
/// arrived (the signals are blocked for all threads made after the call).
int stop_signal_descriptor();

/// The signal that made `signal_fd` readable (SIGHUP asks for a reload,
/// the others for the end); 0 when none was there to take.
int take_signal(int signal_fd);

}  // namespace kalvora::mta
