#include "policyd/policy_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/daemon.h"
#include "engine/safe_text.h"
#include "policyd/admission.h"
#include "policyd/policy_protocol.h"

namespace kalvora::mta {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t read_chunk = 4096;
constexpr int accepts_per_round = 64;
// A flood repeats its warnings; the log shows one line per interval.
constexpr auto flood_warning_interval = std::chrono::seconds(60);
// Out of descriptors, accept is tried again after this long even when no
// connection of ours has closed.
constexpr auto listener_retry = std::chrono::seconds(1);

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Who is on the other end: the peer for the log, and the client address
// alone ("" for a unix socket or standard input) for the per-client bound.
struct Peer {
  std::string name;
  std::string client;
};

Peer peer_of(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof(address);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {"stdin", ""};
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    return {std::string(text) + ":" + std::to_string(ntohs(in->sin_port)), text};
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    return {"[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port)), text};
  }
  return {"unix", ""};
}

std::uint64_t open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_cur;
}

AdmissionLimits admission_limits(const Config& config) {
  const std::size_t capacity = connection_capacity(config.max_connections, config.workers, open_file_limit());
  return AdmissionLimits{capacity, per_client_limit(config.max_connections_per_client, capacity)};
}

// One loop per worker, up to the processors: a loop is a thread reading
// connections, and more of them than processors only take turns.
unsigned listening_loop_count(unsigned workers) {
  const unsigned processors = std::max(std::thread::hardware_concurrency(), 1U);
  return std::max(std::min(workers, processors), 1U);
}

// The workers of loop `index` of `loops`: an even split, every loop one
// at least.
unsigned loop_workers(unsigned workers, unsigned loops, unsigned index) {
  return std::max(workers / loops + (index < workers % loops ? 1U : 0U), 1U);
}

struct Connection {
  Connection(std::uint64_t id_, int in, int out, Peer peer_, const Config& config)
      : id(id_), in_fd(in), out_fd(out), peer(std::move(peer_.name)), client(std::move(peer_.client)),
        reader(config.max_line_bytes, config.max_attributes), last_activity(Clock::now()) {}

  /// What admission weighs when a new client needs room.
  HeldConnection held() const {
    return HeldConnection{id, client, waiting, reader.in_request() ? request_started : last_activity};
  }

  std::uint64_t id;
  int in_fd;
  int out_fd;
  std::string peer;
  std::string client;
  PolicyReader reader;
  std::string output;
  /// Since when the oldest unsent answer has waited for the peer to read.
  Clock::time_point output_waiting_since;
  bool closed = false;
  bool waiting = false;  ///< a decision is under way
  std::uint64_t serial = 0;
  Request pending;
  /// The settings the decision under way was asked under.
  std::shared_ptr<const Config> pending_config;
  Clock::time_point submitted;
  // Set when a request's first bytes arrive and not moved by later ones, so a client sending a
  // byte at a time gains no extra time.
  Clock::time_point request_started;
  Clock::time_point last_activity;
};

// Refers to its connection by id, not by pointer, because the connection may be gone by the time
// the decision arrives.
struct Completion {
  std::uint64_t connection;
  std::uint64_t serial;
  Decision decision;
};

}  // namespace

// What the loops of one service share: the settings and their reloads,
// the counters, the stop signals, and the table of the clients held, so
// that the bounds and the choice of the longest-idle connection are those
// of the whole service whichever loop accepts.
struct PolicyServer::Shared {
  /// What admission weighs of a connection, and the loop that holds it.
  struct Registered {
    std::string client;
    bool deciding = false;
    Clock::time_point idle_since;
    State* owner = nullptr;
  };

  Shared(LiveConfig& live_, Counters& counters_, int stop_fd_)
      : live(live_), counters(counters_), stop_fd(stop_fd_), answers(daemon_answer_cache(*live_.current())) {}

  // Each loop's wake descriptor is readable until that loop takes it; a
  // write brings a loop out of its poll to see `stopping` or a reload.
  void wake_all() const {
    const std::uint64_t one = 1;
    for (const int fd : wake_fds) [[maybe_unused]] const auto written = write(fd, &one, sizeof(one));
  }

  LiveConfig& live;
  Counters& counters;
  int stop_fd;
  /// The DNS answers every thread of the service shares, workers and
  /// loops alike (nullptr: none).
  std::shared_ptr<SharedAnswerCache> answers;
  unsigned loops = 1;
  std::vector<int> wake_fds;
  std::atomic<bool> stopping{false};
  /// Counts the reloads that put new settings in force.
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> next_id{1};
  std::mutex table_mutex;
  std::unordered_map<std::uint64_t, Registered> table;
  // A flood reaches every loop; the log shows one line per interval for
  // the service.
  std::mutex warnings_mutex;
  ThrottledWarning descriptor_warning{flood_warning_interval};
  ThrottledWarning eviction_warning{flood_warning_interval};
  ThrottledWarning refusal_warning{flood_warning_interval};
};

struct PolicyServer::State {
  State(Shared& shared_, unsigned workers)
      : shared(shared_), live(shared_.live), settings(live.current()), counters(shared_.counters),
        stop_fd(shared_.stop_fd), wake_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        limits(admission_limits(*settings)), pool(workers, shared_.loops, shared_.answers) {}
  ~State() {
    // No worker may post after the descriptor it writes to is closed.
    pool.stop(std::chrono::hours(24));
    if (wake_fd >= 0) close(wake_fd);
  }

  Shared& shared;
  LiveConfig& live;
  /// The settings in force, taken again after each reload.
  std::shared_ptr<const Config> settings;
  std::uint64_t generation = 0;
  Counters& counters;
  int stop_fd;
  int wake_fd;
  std::mutex completions_mutex;
  std::vector<Completion> completions;
  /// Connections of this loop that another loop evicted.
  std::vector<std::uint64_t> evictions;
  AdmissionLimits limits;
  // Declared after what its callbacks touch, so that it stops first.
  WorkerPool pool;
  std::list<Connection> connections;
  /// The loop's own object, made on its thread, for the decisions it can
  /// make from the caches without a hand-off to a worker.
  std::optional<DNSClass> warm_dns;
  bool own_descriptors = true;
  ListenerRest listener_rest{listener_retry};

  // SIGHUP: the file again; what is in force changes only when it is good.
  // The loop that took the signal reads it, and every loop takes the new
  // settings before its next round.
  void reload() {
    if (!live.reload()) return;
    ++shared.generation;
    shared.wake_all();
  }

  void take_new_settings() {
    const std::uint64_t now_in_force = shared.generation.load();
    if (now_in_force == generation) return;
    generation = now_in_force;
    settings = live.current();
    limits = admission_limits(*settings);
  }

  void add_connection(int in_fd, int out_fd, Peer peer) {
    connections.emplace_back(shared.next_id++, in_fd, out_fd, std::move(peer), *settings);
    const Connection& added = connections.back();
    const std::lock_guard lock(shared.table_mutex);
    shared.table[added.id] = Shared::Registered{added.client, false, added.last_activity, this};
  }

  // What admission weighs changes with each request and answer.
  void record(const Connection& connection) {
    const HeldConnection now = connection.held();
    const std::lock_guard lock(shared.table_mutex);
    const auto found = shared.table.find(connection.id);
    if (found == shared.table.end()) return;
    found->second.deciding = now.deciding;
    found->second.idle_since = now.idle_since;
  }

  // A loop holding more than its share of the clients accepts one at a
  // time, leaving the others to the loops the listener woke with it.
  bool holds_its_share() const { return connections.size() > client_count() / shared.loops + 1; }

  // Another loop chose one of ours to make room: it closes at our next round.
  void evict_later(std::uint64_t id) {
    {
      const std::lock_guard lock(completions_mutex);
      evictions.push_back(id);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_fd, &one, sizeof(one));
  }

  void warn(ThrottledWarning& warning, const std::string& text) {
    std::optional<std::string> line;
    {
      const std::lock_guard lock(shared.warnings_mutex);
      line = warning.occurred(Clock::now(), text);
    }
    if (line) log_line(LOG_WARNING, *line);
  }

  void post(Completion completion) {
    {
      const std::lock_guard lock(completions_mutex);
      completions.push_back(std::move(completion));
    }
    // Written after the push, so the loop finds the completion once it wakes. Several writes
    // before a read add up to one wake-up, which is enough because the whole list is taken at
    // once.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_fd, &one, sizeof(one));
  }

  // Only marks the connection, since the loop may still hold pointers to it; remove_closed does
  // the rest. An empty `why` closes without logging.
  void drop(Connection& connection, int priority, const std::string& why) {
    if (!why.empty()) log_line(priority, "connection " + log_value(connection.peer) + ": " + why + "; closed");
    connection.closed = true;
  }

  void answer(Connection& connection, const std::string& action) {
    if (connection.output.empty()) connection.output_waiting_since = Clock::now();
    connection.output += policy_answer(action);
    connection.waiting = false;
    connection.last_activity = Clock::now();
  }

  void answer_decision(Connection& connection, const Decision& decision) {
    counters.count(decision);
    const std::string action = policy_action(*connection.pending_config, decision, connection.pending);
    log_line(LOG_INFO, decision_line(connection.pending, decision, action));
    answer(connection, action);
  }

  // A decision the caches can make is made here: a hand-off to a worker
  // and back costs more than the decision itself. One that needs the
  // network stops at its first refused question and goes to the workers.
  bool decided_here(Connection& connection) {
    if (!warm_dns) return false;
    std::optional<Decision> decision = decide_from_caches(*warm_dns, *settings, connection.pending);
    if (!decision) return false;
    ++counters.decided_from_caches;
    answer_decision(connection, *decision);
    return true;
  }

  void submit(Connection& connection, PolicyQuestion question) {
    connection.pending = std::move(question.request);
    connection.pending_config = settings;
    if (decided_here(connection)) return;
    connection.waiting = true;
    connection.submitted = Clock::now();
    const std::uint64_t serial = ++connection.serial;
    const std::uint64_t id = connection.id;
    const bool queued = pool.submit(settings, connection.pending, [this, id, serial](Decision decision) {
      post(Completion{id, serial, std::move(decision)});
    });
    if (!queued) {
      ++counters.queue_full;
      answer_decision(connection, timed_out("queue full", std::chrono::milliseconds(0)));
    }
  }

  // Parses what has arrived, as long as no decision is under way and the
  // peer reads its answers, and shows the other loops what the connection
  // is doing now: once for all the requests taken, as the table's lock is
  // the service's.
  void process_input(Connection& connection) {
    take_requests(connection);
    record(connection);
  }

  void take_requests(Connection& connection) {
    while (!connection.waiting && !connection.closed && may_read_more(connection.output.size())) {
      PolicyAttributes attributes;
      std::string error;
      const auto status = connection.reader.next(attributes, error);
      if (status == PolicyReader::Status::need_more) return;
      if (status == PolicyReader::Status::error) {
        ++counters.bad_requests;
        drop(connection, LOG_WARNING, "bad request: " + error);
        return;
      }
      PolicyQuestion question;
      if (!read_question(attributes, *settings, question, error)) {
        ++counters.bad_requests;
        drop(connection, LOG_WARNING, "bad request: " + error);
        return;
      }
      // The next request, if it has begun, has its own time from now.
      if (connection.reader.in_request()) connection.request_started = Clock::now();
      if (!question.judge) {
        answer(connection, "DUNNO");
        continue;
      }
      submit(connection, std::move(question));
    }
  }

  void read_from(Connection& connection) {
    char buffer[read_chunk];
    // One chunk per round is enough: poll reports the descriptor again while data is left, and
    // other clients get their turn.
    const ssize_t got = read(connection.in_fd, buffer, sizeof(buffer));
    if (got < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      drop(connection, LOG_WARNING, std::string("read failed: ") + std::strerror(errno));
      return;
    }
    if (got == 0) {
      if (connection.reader.in_request()) drop(connection, LOG_WARNING, "peer closed in the middle of a request");
      else drop(connection, LOG_DEBUG, "");
      return;
    }
    connection.last_activity = Clock::now();
    // Must come before the append, after which in_request() would be true for a new request too.
    if (!connection.reader.in_request()) connection.request_started = connection.last_activity;
    connection.reader.append(std::string_view(buffer, static_cast<std::size_t>(got)));
    process_input(connection);
  }

  void write_to(Connection& connection) {
    while (!connection.output.empty()) {
      const ssize_t sent = write(connection.out_fd, connection.output.data(), connection.output.size());
      if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        drop(connection, LOG_WARNING, std::string("write failed: ") + std::strerror(errno));
        return;
      }
      connection.output.erase(0, static_cast<std::size_t>(sent));
      connection.output_waiting_since = Clock::now();
    }
    // Requests held back while the answers piled up go on now.
    if (connection.reader.in_request()) process_input(connection);
  }

  void take_completions() {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = read(wake_fd, &count, sizeof(count));
    std::vector<Completion> ready;
    std::vector<std::uint64_t> evicted;
    {
      const std::lock_guard lock(completions_mutex);
      ready.swap(completions);
      evicted.swap(evictions);
    }
    // Marked only: the round under way still walks the connections, and
    // its end closes the marked ones.
    for (const std::uint64_t id : evicted) mark_closed(id);
    for (auto& completion : ready) {
      for (auto& connection : connections) {
        if (connection.id != completion.connection) continue;
        if (connection.waiting && connection.serial == completion.serial && !connection.closed) {
          answer_decision(connection, completion.decision);
          write_to(connection);
          process_input(connection);
        }
        break;
      }
    }
  }

  std::size_t client_count() const {
    const std::lock_guard lock(shared.table_mutex);
    return shared.table.size();
  }

  void mark_closed(std::uint64_t id) {
    for (auto& connection : connections) {
      if (connection.id == id) connection.closed = true;
    }
  }

  void close_connection(std::uint64_t id) {
    mark_closed(id);
    remove_closed();
  }

  // A new client gets a place: a free one, or that of the longest-idle
  // connection of its own address (when it holds its share) or of all
  // (when the table is full). Refused only when every place is deciding.
  bool make_room_for(const Peer& peer) {
    Admission admission;
    std::size_t clients = 0;
    State* owner = nullptr;
    {
      // Weighed and taken out of the table at once, so that two loops do
      // not both evict for the same place.
      const std::lock_guard lock(shared.table_mutex);
      std::vector<HeldConnection> held;
      held.reserve(shared.table.size());
      for (const auto& [id, entry] : shared.table) held.push_back({id, entry.client, entry.deciding, entry.idle_since});
      clients = held.size();
      admission = admit_client(held, peer.client, limits);
      if (admission.evict) {
        const auto found = shared.table.find(*admission.evict);
        owner = found->second.owner;
        shared.table.erase(found);
      }
    }
    if (!admission.admit) {
      ++counters.refused_connections;
      warn(shared.refusal_warning, "connection " + log_value(peer.name) + ": all " + std::to_string(clients) +
                                       " connections are waiting on decisions; closed");
      return false;
    }
    if (admission.evict) {
      ++counters.evicted_connections;
      warn(shared.eviction_warning, "connection " + log_value(peer.name) + ": " + std::to_string(clients) +
                                        " clients at once (at most " + std::to_string(limits.capacity) + ", " +
                                        std::to_string(limits.per_client) +
                                        " per client address); closed the longest-idle one to make room");
      if (owner == this) close_connection(*admission.evict);
      else owner->evict_later(*admission.evict);
    }
    return true;
  }

  void accept_clients(int listen_fd) {
    const int round = holds_its_share() ? 1 : accepts_per_round;
    for (int i = 0; i < round; ++i) {
      const int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          listener_rest.out_of_descriptors(Clock::now());
          warn(shared.descriptor_warning, "out of file descriptors with " + std::to_string(client_count()) +
                                       " clients; new clients wait in the listen queue until one frees");
        }
        return;
      }
      Peer peer = peer_of(fd);
      if (!make_room_for(peer)) {
        close(fd);
        continue;
      }
      add_connection(fd, fd, std::move(peer));
    }
  }

  // The earliest moment a connection's bound runs out.
  int poll_timeout_ms(Clock::time_point now) const {
    auto earliest = now + std::chrono::seconds(1);
    if (const auto until = listener_rest.until()) earliest = std::min(earliest, *until);
    for (const auto& connection : connections) {
      if (!connection.output.empty()) {
        earliest = std::min(earliest, connection.output_waiting_since + settings->request_timeout);
      }
      if (connection.waiting) {
        earliest = std::min(earliest, connection.submitted + settings->decision_budget + decision_grace);
      } else if (connection.reader.in_request()) {
        earliest = std::min(earliest, connection.request_started + settings->request_timeout);
      } else {
        earliest = std::min(earliest, connection.last_activity + settings->idle_timeout);
      }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(earliest - now).count();
    return static_cast<int>(std::max<std::int64_t>(wait, 0) + 1);
  }

  void enforce_bounds(Clock::time_point now) {
    for (auto& connection : connections) {
      if (connection.closed) continue;
      if (!connection.output.empty() && now >= connection.output_waiting_since + settings->request_timeout) {
        drop(connection, LOG_WARNING,
             "answers not read within " + std::to_string(settings->request_timeout.count()) + " ms");
        continue;
      }
      if (connection.waiting) {
        if (now >= connection.submitted + settings->decision_budget + decision_grace) {
          ++connection.serial;  // the late decision is dropped
          answer_decision(connection, timed_out("budget", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              now - connection.submitted)));
          write_to(connection);
          process_input(connection);
        }
      } else if (connection.reader.in_request()) {
        // While unread answers hold its reading back, a request is not the
        // client's to finish; the answers' own time-out applies.
        const bool held_back = !may_read_more(connection.output.size());
        if (!held_back && now >= connection.request_started + settings->request_timeout) {
          ++counters.bad_requests;
          drop(connection, LOG_WARNING,
               "request not finished within " + std::to_string(settings->request_timeout.count()) + " ms");
        }
      } else if (now >= connection.last_activity + settings->idle_timeout) {
        drop(connection, LOG_INFO, "idle for " + std::to_string(settings->idle_timeout.count()) + " ms");
      }
    }
  }

  void remove_closed() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->closed) {
        if (own_descriptors) {
          close(it->in_fd);
          if (it->out_fd != it->in_fd) close(it->out_fd);
          listener_rest.descriptor_freed();
        }
        {
          const std::lock_guard lock(shared.table_mutex);
          shared.table.erase(it->id);
        }
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Returns when the stop descriptor fires, or (without a listener) when
  // the last connection has closed.
  void loop(int listen_fd) {
    // What this thread asks, a decision tried here from the caches
    // included, is looked up in and offered to the service's shared
    // answers, as its workers' questions are.
    share_answers_on_this_thread(shared.answers);
    // Without shared answers the loop's caches learn nothing (it never asks
    // the network itself), and it tries no decision of its own. The object
    // is made and released on the thread it serves.
    if (shared.answers) warm_dns.emplace();
    serve_rounds(listen_fd);
    warm_dns.reset();
  }

  void serve_rounds(int listen_fd) {
    std::vector<pollfd> fds;
    std::vector<Connection*> owners;
    for (;;) {
      if (listen_fd < 0 && connections.empty()) return;
      fds.clear();
      owners.clear();
      fds.push_back({stop_fd, POLLIN, 0});
      fds.push_back({wake_fd, POLLIN, 0});
      // A listener that found no descriptor rests (-1 is left out of the
      // poll), or it would be reported ready again at once.
      const bool accepting = listen_fd >= 0 && !listener_rest.resting(Clock::now());
      if (listen_fd >= 0) fds.push_back({accepting ? listen_fd : -1, POLLIN, 0});
      const std::size_t first_connection = fds.size();
      // A descriptor of -1 is left out of the poll: while a decision is
      // under way the input waits (a hang-up is seen after the answer).
      for (auto& connection : connections) {
        const bool want_input = !connection.waiting && may_read_more(connection.output.size());
        const bool want_output = !connection.output.empty();
        if (connection.in_fd == connection.out_fd) {
          const short events = static_cast<short>((want_input ? POLLIN : 0) | (want_output ? POLLOUT : 0));
          fds.push_back({events != 0 ? connection.in_fd : -1, events, 0});
          owners.push_back(&connection);
        } else {
          fds.push_back({want_input ? connection.in_fd : -1, POLLIN, 0});
          owners.push_back(&connection);
          fds.push_back({want_output ? connection.out_fd : -1, POLLOUT, 0});
          owners.push_back(&connection);
        }
      }
      const int ready = poll(fds.data(), fds.size(), poll_timeout_ms(Clock::now()));
      if (ready < 0 && errno != EINTR) {
        log_line(LOG_ERR, std::string("poll failed: ") + std::strerror(errno));
        return;
      }
      if (fds[0].revents & POLLIN) {
        const int signal_number = take_signal(stop_fd);
        if (signal_number == SIGHUP) {
          reload();
        } else if (signal_number != 0) {
          shared.stopping = true;
          shared.wake_all();
        }
      }
      if (shared.stopping) return;
      take_new_settings();
      if (fds[1].revents & POLLIN) take_completions();
      for (std::size_t i = first_connection; i < fds.size(); ++i) {
        Connection& connection = *owners[i - first_connection];
        if (connection.closed || fds[i].revents == 0) continue;
        if (fds[i].revents & POLLOUT) write_to(connection);
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          const bool readable = !connection.waiting && may_read_more(connection.output.size());
          if (fds[i].fd == connection.in_fd && readable) read_from(connection);
          else if (fds[i].revents & POLLERR) drop(connection, LOG_DEBUG, "");
        }
        if (!connection.output.empty() && !connection.closed) write_to(connection);
      }
      if (listen_fd >= 0 && fds[2].revents & POLLIN) accept_clients(listen_fd);
      enforce_bounds(Clock::now());
      remove_closed();
    }
  }
};

PolicyServer::PolicyServer(LiveConfig& live, Counters& counters, int stop_fd)
    : shared_(std::make_unique<Shared>(live, counters, stop_fd)) {}

PolicyServer::~PolicyServer() = default;

void PolicyServer::serve_listener(int listen_fd) {
  set_nonblocking(listen_fd);
  const unsigned workers = shared_->live.current()->workers;
  shared_->loops = listening_loop_count(workers);
  for (unsigned i = 0; i < shared_->loops; ++i) {
    loops_.push_back(std::make_unique<State>(*shared_, loop_workers(workers, shared_->loops, i)));
    shared_->wake_fds.push_back(loops_.back()->wake_fd);
  }
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < loops_.size(); ++i) threads.emplace_back([this, i, listen_fd] { loops_[i]->loop(listen_fd); });
  loops_.front()->loop(listen_fd);
  // A loop that ended for any other reason (poll failing) ends the others.
  shared_->stopping = true;
  shared_->wake_all();
  for (auto& thread : threads) thread.join();
  for (auto& loop : loops_) {
    for (auto& connection : loop->connections) connection.closed = true;
    loop->remove_closed();
  }
}

void PolicyServer::serve_one(int in_fd, int out_fd) {
  set_nonblocking(in_fd);
  set_nonblocking(out_fd);
  loops_.push_back(std::make_unique<State>(*shared_, shared_->live.current()->workers));
  shared_->wake_fds.push_back(loops_.back()->wake_fd);
  State& state = *loops_.back();
  state.own_descriptors = false;
  state.add_connection(in_fd, out_fd, peer_of(in_fd));
  state.loop(-1);
  state.connections.clear();
}

bool PolicyServer::stop_workers(std::chrono::milliseconds wait) {
  // One wait for all, shared by the pools in turn.
  const auto deadline = Clock::now() + wait;
  bool idle = true;
  for (auto& loop : loops_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    idle = loop->pool.stop(std::max(left, std::chrono::milliseconds(0))) && idle;
  }
  return idle;
}

}  // namespace kalvora::mta
