// kalvora-milter: a milter (Postfix smtpd_milters, Sendmail) on the shared
// decision engine. It judges each message at its end, with the envelope and
// the header as received, and adds Authentication-Results and the verdict
// header, or rejects or defers as configured.

#include <arpa/inet.h>
#include <libmilter/mfapi.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "engine/config.h"
#include "engine/daemon.h"
#include "engine/decision_log.h"
#include "engine/live_config.h"
#include "engine/safe_text.h"
#include "engine/worker_pool.h"
#include "milter/milter_headers.h"

namespace {

using namespace kalvora::mta;

constexpr const char* program = "kalvora-milter";
constexpr std::size_t max_header_bytes = 256 * 1024;
// The body kept for DKIM. A larger one is not verified, and its DMARC
// failure is only marked: a cut body could never show a signature valid.
constexpr std::size_t max_body_bytes = 16 * 1024 * 1024;
constexpr auto worker_stop_wait = std::chrono::milliseconds(1500);
// libmilter looks at its stop flag every five seconds; SIGTERM must end the
// daemon within five.
constexpr auto milter_stop_wait = std::chrono::milliseconds(1500);

// What the callbacks of all connections share: the configuration in force
// (replaced whole on SIGHUP; each message takes one snapshot), the pool and
// the counters, all safe to use from any thread.
struct MilterContext {
  std::unique_ptr<LiveConfig> live;
  Counters counters;
  /// The DNS answers the workers and the session threads share (nullptr:
  /// none).
  std::shared_ptr<kalvora::SharedAnswerCache> answers;
  std::unique_ptr<WorkerPool> pool;
};
MilterContext* context = nullptr;

struct Session {
  Request envelope;
  bool header_no_reply = false;
  /// Whether the MTA hands header values with the blank after the colon
  /// (SMFIP_HDR_LEADSPC), as DKIM needs them, and takes ours so.
  bool leading_space = false;
  /// Whether the MTA sends the body: DKIM was on when the session began.
  bool gets_body = false;
  std::unique_ptr<MilterHeader> header;
  std::string body;
  bool body_cut_short = false;

  void new_message() {
    envelope.sender.clear();
    envelope.recipient.clear();
    const auto config = context->live->current();
    header = std::make_unique<MilterHeader>(
        OwnedFields{config->authserv_id, config->received_spf_receiver(), config->verdict_header}, max_header_bytes,
        leading_space);
    body.clear();
    body_cut_short = false;
  }
};

Session* session_of(SMFICTX* ctx) { return static_cast<Session*>(smfi_getpriv(ctx)); }

std::string address_text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
  }
  return text;
}

sfsistat on_connect(SMFICTX* ctx, char* hostname, _SOCK_ADDR* hostaddr) {
  Session* session = session_of(ctx);
  if (session == nullptr) {
    session = new Session;
    smfi_setpriv(ctx, session);
  }
  session->envelope.client_address = address_text(hostaddr);
  // Postfix hands "[address]" when the client has no verified reverse name.
  const std::string name = hostname == nullptr ? "" : hostname;
  if (!name.empty() && name.front() != '[' && name != "unknown") session->envelope.client_name = name;
  session->new_message();
  return SMFIS_CONTINUE;
}

sfsistat on_helo(SMFICTX* ctx, char* helo) {
  if (Session* session = session_of(ctx)) session->envelope.helo = helo == nullptr ? "" : helo;
  return SMFIS_CONTINUE;
}

sfsistat on_envfrom(SMFICTX* ctx, char** argv) {
  Session* session = session_of(ctx);
  if (session == nullptr) return SMFIS_TEMPFAIL;
  session->new_message();
  session->envelope.sender = argv != nullptr && argv[0] != nullptr ? bare_address(argv[0]) : "";
  return SMFIS_CONTINUE;
}

sfsistat on_envrcpt(SMFICTX* ctx, char** argv) {
  Session* session = session_of(ctx);
  if (session != nullptr && session->envelope.recipient.empty() && argv != nullptr && argv[0] != nullptr) {
    session->envelope.recipient = bare_address(argv[0]);
  }
  return SMFIS_CONTINUE;
}

// Steps the milter does not need (the body, unknown commands) are not sent,
// and header fields get no answer each, where the MTA allows it: every
// round trip saved is a wait saved on every message. DATA is kept with its
// answer: without one, the MTA's next small packet waits for our delayed
// acknowledgement of its DATA macros, some 40 ms per message.
sfsistat on_negotiate(SMFICTX* ctx, unsigned long offered_actions, unsigned long offered_steps,
                      unsigned long, unsigned long, unsigned long* actions, unsigned long* steps, unsigned long*,
                      unsigned long*) {
  const auto settings = context->live->current();
  const Config& config = *settings;
  const bool holds = config.on_dmarc_quarantine.kind == ActionKind::hold;
  const unsigned long wanted_actions = SMFIF_ADDHDRS | SMFIF_CHGHDRS | (holds ? SMFIF_QUARANTINE : 0);
  if ((offered_actions & wanted_actions) != wanted_actions) return SMFIS_REJECT;
  *actions = wanted_actions;
  // DKIM needs the body, and the header values as they were written.
  const unsigned long unwanted_body = config.dkim ? 0 : SMFIP_NOBODY;
  const unsigned long exact_header = config.dkim ? SMFIP_HDR_LEADSPC : 0;
  *steps = offered_steps & (unwanted_body | SMFIP_NOUNKNOWN | SMFIP_NR_HDR | exact_header);
  // Negotiation comes before the connection step: the session begins here.
  Session* session = session_of(ctx);
  if (session == nullptr) {
    session = new Session;
    session->new_message();
    smfi_setpriv(ctx, session);
  }
  session->header_no_reply = (*steps & SMFIP_NR_HDR) != 0;
  session->leading_space = (*steps & SMFIP_HDR_LEADSPC) != 0;
  session->gets_body = (*steps & SMFIP_NOBODY) == 0;
  session->new_message();
  return SMFIS_CONTINUE;
}

sfsistat on_header(SMFICTX* ctx, char* name, char* value) {
  Session* session = session_of(ctx);
  if (session != nullptr && name != nullptr) session->header->add_field(name, value == nullptr ? "" : value);
  return session != nullptr && session->header_no_reply ? SMFIS_NOREPLY : SMFIS_CONTINUE;
}

sfsistat on_body(SMFICTX* ctx, unsigned char* chunk, size_t size) {
  Session* session = session_of(ctx);
  if (session == nullptr || chunk == nullptr) return SMFIS_CONTINUE;
  if (session->body.size() + size > max_body_bytes) {
    session->body_cut_short = true;
    return SMFIS_CONTINUE;
  }
  session->body.append(reinterpret_cast<const char*>(chunk), size);
  return SMFIS_CONTINUE;
}

// What a libmilter thread needs to judge messages from the caches: the
// daemon's shared answers, looked up before its own object is made.
struct SessionThread {
  SessionThread() { kalvora::share_answers_on_this_thread(context->answers); }
  kalvora::DNSClass dns;
};

// The object of the calling libmilter thread, made at its second message:
// making it (its patterns, the public suffix list) costs more than a
// hand-off, which a thread that judges one message only would pay for
// nothing. None without shared answers, as the thread's own caches then
// never learn anything (it asks the network nothing itself).
kalvora::DNSClass* session_thread_dns() {
  if (!context->answers) return nullptr;
  thread_local unsigned messages_seen = 0;
  if (messages_seen < 1) {
    ++messages_seen;
    return nullptr;
  }
  thread_local SessionThread thread;
  return &thread.dns;
}

// A message the caches can judge is judged on the session's own thread,
// which would otherwise only wait for a worker; one that needs the
// network goes to the workers. The thread's first message goes to the
// workers too (session_thread_dns).
Decision decide_in_time(const std::shared_ptr<const Config>& config, Request request) {
  if (kalvora::DNSClass* dns = session_thread_dns()) {
    if (auto decision = decide_from_caches(*dns, *config, request)) {
      ++context->counters.decided_from_caches;
      return std::move(*decision);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  auto promise = std::make_shared<std::promise<Decision>>();
  auto future = promise->get_future();
  const auto budget = config->decision_budget;
  if (!context->pool->submit(config, std::move(request),
                             [promise](Decision decision) { promise->set_value(std::move(decision)); })) {
    ++context->counters.queue_full;
    return timed_out("queue full", std::chrono::milliseconds(0));
  }
  if (future.wait_for(budget + decision_grace) == std::future_status::ready) {
    return future.get();
  }
  return timed_out("budget", std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start));
}

// Every text our headers and replies carry is printable ASCII already
// (safe_text.h), folded with a line feed and a tab at most; libmilter wants
// writable C strings.
int add_header(SMFICTX* ctx, const Session& session, const std::string& name, const std::string& value) {
  std::string field_name = name;
  std::string field_value = session.leading_space ? " " + value : value;
  return smfi_insheader(ctx, 0, field_name.data(), field_value.data());
}

sfsistat on_eom(SMFICTX* ctx) {
  Session* session = session_of(ctx);
  if (session == nullptr) return SMFIS_TEMPFAIL;
  const Request& request = session->envelope;
  // The header goes to the worker alone; the replies and the log line
  // need only the envelope.
  Request question = request;
  question.header = session->header->block();
  question.has_header = true;
  question.has_body = session->gets_body;
  question.body = std::move(session->body);
  question.cut_short = session->header->truncated() || session->body_cut_short;
  if (session->header->truncated()) {
    log_line(LOG_WARNING, "message from " + log_value(request.client_address) + ": header longer than " +
                              std::to_string(max_header_bytes) + " bytes; judged on its first part");
  }
  const auto settings = context->live->current();
  const Config& config = *settings;
  const Decision decision = decide_in_time(settings, std::move(question));
  context->counters.count(decision);
  const Action& action = config.action_for(decision.outcome);
  std::string action_text;
  sfsistat status = SMFIS_CONTINUE;
  if (action.kind == ActionKind::reject || action.kind == ActionKind::defer) {
    std::string code = std::to_string(action.reply_code);
    std::string status_code = action.status_code;
    const std::string reply = reply_text(action, decision, request);
    std::string text = milter_reply_text(reply);
    smfi_setreply(ctx, code.data(), status_code.data(), text.data());
    action_text = code + " " + status_code + " " + reply;
    status = action.kind == ActionKind::reject ? SMFIS_REJECT : SMFIS_TEMPFAIL;
  } else {
    // Later fields first, so that the positions of the earlier stay right.
    const auto& forged = session->header->forged_fields();
    for (auto it = forged.rbegin(); it != forged.rend(); ++it) {
      std::string field = it->name;
      smfi_chgheader(ctx, field.data(), it->index, nullptr);
    }
    if (config.received_spf && !decision.received_spf_field.empty()) {
      add_header(ctx, *session, "Received-SPF", milter_folded_body(decision.received_spf_field));
    }
    add_header(ctx, *session, config.verdict_header, verdict_header_value(decision, request));
    add_header(ctx, *session, "Authentication-Results", authentication_results_value(config, decision, request));
    action_text = "add headers";
    if (!forged.empty()) action_text += ", removed " + std::to_string(forged.size()) + " forged";
    if (action.kind == ActionKind::hold) {
      std::string reason = "DMARC policy of " + header_text(decision.dmarc_domain, 253);
      smfi_quarantine(ctx, reason.data());
      action_text += ", hold";
    }
    if (action.kind == ActionKind::accept) status = SMFIS_ACCEPT;
  }
  log_line(LOG_INFO, decision_line(request, decision, action_text));
  session->new_message();
  return status;
}

sfsistat on_abort(SMFICTX* ctx) {
  if (Session* session = session_of(ctx)) session->new_message();
  return SMFIS_CONTINUE;
}

sfsistat on_close(SMFICTX* ctx) {
  delete session_of(ctx);
  smfi_setpriv(ctx, nullptr);
  return SMFIS_CONTINUE;
}

// libmilter answers the end of a message in several small packets (each
// header change, then the verdict); with Nagle's algorithm each waits for
// the MTA's delayed acknowledgement of the one before, some 40 ms apiece.
// libmilter does not hand out its listening socket, so it is found among
// the descriptors; the sessions it accepts inherit TCP_NODELAY from it.
void disable_nagle_on_listener() {
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    int listening = 0;
    int domain = 0;
    socklen_t size = sizeof(listening);
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) continue;
    size = sizeof(domain);
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0) continue;
    if (domain != AF_INET && domain != AF_INET6) continue;
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
}

// A listen address in libmilter's own notation.
std::string milter_connection(const ListenAddress& address) {
  if (address.is_unix) return "unix:" + address.path;
  const std::string port = std::to_string(address.port);
  if (address.ipv6) return "inet6:" + port + "@" + address.host;
  return "inet:" + port + (address.host.empty() ? "" : "@" + address.host);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_command_line(argc, argv, program, false, "inet:127.0.0.1:10041");
  if (!options) return 2;
  if (options->help) return 0;
  const ConfigResult loaded = load_config(options->config_path);
  for (const auto& error : loaded.errors) std::fprintf(stderr, "%s: %s: %s\n", program, options->config_path.c_str(), error.c_str());
  if (!loaded.errors.empty()) return 1;
  if (options->check_config) return report_check(program, *options, loaded.config);

  open_log(program, LogTargets{!options->stderr_only, options->foreground});
  use_resolver_file(options->resolv_conf);

  static MilterContext shared;
  const Config& config = loaded.config;
  shared.live = std::make_unique<LiveConfig>(options->config_path, config);
  context = &shared;

  smfiDesc description{};
  description.xxfi_name = const_cast<char*>(program);
  description.xxfi_version = SMFI_VERSION;
  description.xxfi_flags = SMFIF_ADDHDRS | SMFIF_CHGHDRS | SMFIF_QUARANTINE;
  description.xxfi_connect = on_connect;
  description.xxfi_helo = on_helo;
  description.xxfi_envfrom = on_envfrom;
  description.xxfi_envrcpt = on_envrcpt;
  description.xxfi_header = on_header;
  description.xxfi_body = on_body;
  description.xxfi_eom = on_eom;
  description.xxfi_abort = on_abort;
  description.xxfi_close = on_close;
  description.xxfi_negotiate = on_negotiate;

  std::string error;
  const auto address = parse_listen_address(options->listen, error);
  if (!address) {
    log_line(LOG_ERR, "listen address " + log_value(options->listen) + ": " + error);
    return 1;
  }
  const auto run_as = resolve_run_as(config, error);
  if (!run_as) {
    log_line(LOG_ERR, error);
    return 1;
  }
  std::string connection = milter_connection(*address);
  if (smfi_setconn(connection.data()) != MI_SUCCESS || smfi_register(description) != MI_SUCCESS) {
    log_line(LOG_ERR, "cannot set up the milter on " + log_value(connection));
    return 1;
  }
  // How long libmilter waits on the MTA between two steps of a message.
  smfi_settimeout(static_cast<int>(std::max<std::int64_t>(1, config.request_timeout.count() / 1000)));
  // The one bound libmilter offers on its connections: how many may wait
  // to be accepted. It takes effect when the socket is made, below.
  if (config.max_pending_connections > 0 &&
      smfi_setbacklog(static_cast<int>(config.max_pending_connections)) != MI_SUCCESS) {
    log_line(LOG_ERR, "cannot set the milter's max_pending_connections");
    return 1;
  }
  // libmilter makes the socket; made for its owner alone, it takes the
  // configured owner, group and mode below before anyone else may connect.
  const mode_t previous_mask = umask(0177);
  const bool opened = smfi_opensocket(1) == MI_SUCCESS;
  umask(previous_mask);
  if (!opened) {
    log_line(LOG_ERR, "cannot listen on " + log_value(connection));
    return 1;
  }
  disable_nagle_on_listener();
  // The socket is libmilter's, made with the rights of whoever started the
  // daemon; the sessions run as the configured user.
  if (address->is_unix && !set_socket_access(address->path, config, *run_as, error)) {
    log_line(LOG_ERR, error);
    return 1;
  }
  if (!drop_privileges(*run_as, error)) {
    log_line(LOG_ERR, error);
    return 1;
  }
  if (!options->foreground && daemon(0, 0) != 0) {
    log_line(LOG_ERR, "cannot go to the background");
    return 1;
  }
  // The main thread waits for the stop signals itself. Linux hands a
  // signal for the process to its main thread first when that thread waits
  // for it, so libmilter's own signal thread (which would stop only at its
  // next five-second check) does not see it.
  sigset_t signals = block_stop_signals();
  shared.answers = daemon_answer_cache(config);
  shared.pool = std::make_unique<WorkerPool>(config.workers, 1, shared.answers);
  log_line(LOG_INFO, "listening on " + log_value(connection) + " with " + std::to_string(config.workers) +
                         " workers, as user " + log_value(run_as->user));
  std::promise<int> finished;
  auto milter_result = finished.get_future();
  std::thread milter_thread([&finished] { finished.set_value(smfi_main()); });
  int signal_number = 0;
  while (milter_result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    const timespec tick{0, 200 * 1000 * 1000};
    signal_number = sigtimedwait(&signals, nullptr, &tick);
    if (signal_number == SIGHUP) {
      shared.live->reload();
      signal_number = 0;
    }
    if (signal_number > 0) break;
  }
  if (signal_number > 0) {
    log_line(LOG_INFO, "stopping on signal " + std::to_string(signal_number));
    // smfi_stop waits for a lock that libmilter's listener holds through
    // its five-second poll; the daemon does not wait for it that long.
    std::thread([] { smfi_stop(); }).detach();
  }
  const bool milter_done = milter_result.wait_for(milter_stop_wait) == std::future_status::ready;
  const bool workers_done = shared.pool->stop(worker_stop_wait);
  log_line(LOG_INFO, shared.counters.summary());
  if (!milter_done || !workers_done) {
    // Sessions or decisions still under way end with the process.
    _exit(0);
  }
  milter_thread.join();
  shared.pool.reset();
  return milter_result.get() == MI_SUCCESS ? 0 : 1;
}
