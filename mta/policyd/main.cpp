// kalvora-policyd: a Postfix SMTP access policy service (check_policy_service)
// on the shared decision engine.

#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <string>

#include "engine/config.h"
#include "engine/daemon.h"
#include "engine/decision_log.h"
#include "engine/safe_text.h"
#include "policyd/admission.h"
#include "policyd/policy_server.h"

namespace {

constexpr const char* program = "kalvora-policyd";
// SIGTERM must end the daemon within 5 s; a decision still waiting on DNS
// after this long is left behind.
constexpr auto worker_stop_wait = std::chrono::milliseconds(2000);

// Each client holds a descriptor: with an open-file limit below what
// max_connections needs, the service holds fewer clients at once (and
// says so), rather than running out of descriptors.
void warn_of_open_file_limit(const kalvora::mta::Config& config) {
  using namespace kalvora::mta;
  const std::uint64_t needed = config.max_connections + reserved_descriptors(config.workers);
  const std::uint64_t limit = raise_open_file_limit(needed);
  if (limit >= needed) return;
  log_line(LOG_WARNING, "the open-file limit is " + std::to_string(limit) + ", below the " + std::to_string(needed) +
                            " descriptors max_connections = " + std::to_string(config.max_connections) +
                            " needs; at most " +
                            std::to_string(connection_capacity(config.max_connections, config.workers, limit)) +
                            " clients at once (raise LimitNOFILE or ulimit -n)");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kalvora::mta;
  const auto options = parse_command_line(argc, argv, program, true, "inet:127.0.0.1:10040");
  if (!options) return 2;
  if (options->help) return 0;
  const ConfigResult loaded = load_config(options->config_path);
  for (const auto& error : loaded.errors) std::fprintf(stderr, "%s: %s: %s\n", program, options->config_path.c_str(), error.c_str());
  if (!loaded.errors.empty()) return 1;
  if (options->check_config) return report_check(program, *options, loaded.config);
  Config config = loaded.config;
  // Under spawn(8) each client has a process of its own.
  if (options->spawn) config.workers = 1;

  // Under spawn(8) standard error is not a terminal worth writing to.
  open_log(program, LogTargets{!options->stderr_only, options->foreground && !options->spawn});
  use_resolver_file(options->resolv_conf);
  const int stop_fd = stop_signal_descriptor();
  if (stop_fd < 0) {
    log_line(LOG_ERR, "cannot watch for the stop signals");
    return 1;
  }

  // The socket is opened with the rights of whoever started the daemon
  // (root, for a port below 1024 or a folder of the MTA's); everything else
  // runs as the configured user.
  std::string error;
  const auto run_as = resolve_run_as(config, error);
  if (!run_as) {
    log_line(LOG_ERR, error);
    return 1;
  }
  int listen_fd = -1;
  std::optional<ListenAddress> address;
  if (!options->spawn) {
    warn_of_open_file_limit(config);
    address = parse_listen_address(options->listen, error);
    if (!address) {
      log_line(LOG_ERR, "listen address " + log_value(options->listen) + ": " + error);
      return 1;
    }
    listen_fd = open_listener(*address, error);
    if (listen_fd < 0) {
      log_line(LOG_ERR, error);
      return 1;
    }
    if (address->is_unix && !set_socket_access(address->path, config, *run_as, error)) {
      log_line(LOG_ERR, error);
      return 1;
    }
  }
  if (!drop_privileges(*run_as, error)) {
    log_line(LOG_ERR, error);
    return 1;
  }
  if (!options->spawn) {
    if (!options->foreground && daemon(0, 0) != 0) {
      log_line(LOG_ERR, "cannot go to the background");
      return 1;
    }
  }

  Counters counters;
  bool clean = true;
  {
    LiveConfig live(options->config_path, config);
    PolicyServer server(live, counters, stop_fd);
    if (options->spawn) {
      server.serve_one(STDIN_FILENO, STDOUT_FILENO);
    } else {
      log_line(LOG_INFO, "listening on " + log_value(options->listen) + " with " + std::to_string(config.workers) +
                             " workers, as user " + log_value(run_as->user));
      server.serve_listener(listen_fd);
      close(listen_fd);
      // Once the daemon is no longer root, the folder of its socket may not
      // let it remove the socket; the next start replaces it.
      if (address->is_unix) unlink(address->path.c_str());
    }
    clean = server.stop_workers(worker_stop_wait);
    log_line(LOG_INFO, counters.summary());
    if (!clean) {
      log_line(LOG_WARNING, "a decision was still waiting on DNS; exiting without it");
      _exit(0);
    }
  }
  return 0;
}
