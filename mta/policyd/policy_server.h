#pragma once
// The policy service's event loops: each accepts clients from the one
// listening socket, reads their requests without blocking, hands complete
// ones to its own workers and writes the answers. A listening service
// runs one loop per worker, up to the processors there are, so that
// reading connections and handing work over is not one thread's job;
// connections stay with the loop that accepted them, and a loop holding
// more than its share of them leaves new clients to the others. Every connection has bounds: a request must end
// within the request time-out, an idle connection is closed after the idle
// time-out, and a decision not back within the decision budget is answered
// with the time-out action, and answers a peer leaves unread stop its
// reading (admission.h) and end it after the request time-out. When the
// table is full, a new client takes the place of the longest-idle
// connection (admission.h); out of descriptors, the listener rests. Each
// loop holds its share of the connection places, of the per-client bound
// and of the queue. Whichever loop takes a signal tells the others.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
  struct Shared;
  struct State;
  std::unique_ptr<Shared> shared_;
  std::vector<std::unique_ptr<State>> loops_;
};

}  // namespace kalvora::mta
