#pragma once
// The policy service's one event loop: it accepts clients, reads their
// requests without blocking, hands complete ones to the worker pool and
// writes the answers. Every connection has bounds: a request must end
// within the request time-out, an idle connection is closed after the idle
// time-out, and a decision not back within the decision budget is answered
// with the time-out action, and answers a peer leaves unread stop its
// reading (admission.h) and end it after the request time-out. When the
// table is full, a new client takes the place of the longest-idle
// connection (admission.h); out of descriptors, the listener rests.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/config.h"
#include "engine/decision_log.h"
#include "engine/live_config.h"
#include "engine/worker_pool.h"

namespace kalvora::mta {

class PolicyServer {
 public:
  /// `stop_fd` (a signal descriptor) becomes readable when the service is
  /// to end, or on SIGHUP to read `live` again.
  PolicyServer(LiveConfig& live, Counters& counters, int stop_fd);
  ~PolicyServer();
  PolicyServer(const PolicyServer&) = delete;
  PolicyServer& operator=(const PolicyServer&) = delete;

  /// Serves clients of a listening socket until the stop descriptor fires.
  void serve_listener(int listen_fd);

  /// Serves the one client on `in_fd`/`out_fd` (spawn(8)) until it closes
  /// or the stop descriptor fires.
  void serve_one(int in_fd, int out_fd);

  /// Stops the workers; false when one was still busy after `wait` (its
  /// DNS wait may outlast the daemon, which then exits without it).
  bool stop_workers(std::chrono::milliseconds wait);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kalvora::mta
