#pragma once
// What both daemons share outside the decision: the command line, the
// listening socket, and the signals that end them.

#include <signal.h>

#include <optional>
#include <string>

namespace kalvora::mta {

/// The command line of a daemon.
struct DaemonOptions {
  std::string config_path = "/etc/kalvora/kalvora-mta.conf";
  /// "inet:HOST:PORT", "HOST:PORT" or "unix:PATH"; "" for the default.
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
};

/// Reads the command line; on a bad one prints the usage to standard error
/// and returns nothing. `allow_spawn` offers --spawn (the policy service).
std::optional<DaemonOptions> parse_command_line(int argc, char** argv, const char* program, bool allow_spawn,
                                                const char* default_listen);

/// Points the library at the resolver file, before any thread asks.
void use_resolver_file(const std::string& path);

/// Opens a listening stream socket for "inet:HOST:PORT", "HOST:PORT" or
/// "unix:PATH"; -1 with `error` set when it cannot. TCP sockets reuse the
/// address, so a restarted daemon binds at once; a stale unix socket file is
/// replaced, anything else at its path is left alone.
int open_listener(const std::string& address, std::string& error);

/// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread and every
/// thread made after the call, ignores SIGPIPE (a peer that closes while we
/// write must not end the daemon), and returns the set of stop signals.
sigset_t block_stop_signals();

/// A descriptor that becomes readable once SIGTERM, SIGINT or SIGHUP has
/// arrived (the signals are blocked for all threads made after the call).
int stop_signal_descriptor();

}  // namespace kalvora::mta
