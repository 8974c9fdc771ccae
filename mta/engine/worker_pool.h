#pragma once
// A fixed number of worker threads, each with its own DNSClass (an object
// serves one thread), fed from a bounded queue of requests. A request that
// finds the queue full is refused at once, so a flood of clients costs a
// refusal each, never memory or a waiting thread. The workers of all a
// daemon's pools may share the DNS answers they learn (daemon_answer_cache):
// the same senders reach every worker, and a name is then asked once per
// daemon within its TTL rather than once per worker.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/config.h"
#include "engine/decision.h"
#include "kalvora/answer_sharing.h"

namespace kalvora::mta {

/// The answer cache a daemon's threads share, bounded by the configuration;
/// nullptr when shared_cache_entries is 0. Made once, at the start: its
/// bounds take effect on a restart.
std::shared_ptr<SharedAnswerCache> daemon_answer_cache(const Config& config);

class WorkerPool {
 public:
  /// Called on a worker thread with the decision; must not block.
  using Done = std::function<void(Decision)>;

  /// Starts `workers` threads, each sharing `answers` (if any). A pool that
  /// is one of `queue_shares` pools of a daemon holds its share of the
  /// daemon's queue_limit (at least one).
  explicit WorkerPool(unsigned workers, unsigned queue_shares = 1,
                      std::shared_ptr<SharedAnswerCache> answers = nullptr);
  /// Stops as stop() does, waiting as long as a decision takes.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Queues a request, to be decided under `config` (the snapshot in force
  /// when it came: a reload does not change a decision under way); false
  /// (and `done` never called) when the queue holds this pool's share of
  /// `config->queue_limit` requests already.
  bool submit(std::shared_ptr<const Config> config, Request request, Done done);

  /// Drops the queued requests unanswered and ends the workers once their
  /// decisions under way are done. False when one is still busy after
  /// `wait`: its threads are then left to the process, which is to exit
  /// without destroying the pool's users.
  bool stop(std::chrono::milliseconds wait);

 private:
  struct Job {
    std::shared_ptr<const Config> config;
    Request request;
    Done done;
  };
  void run(const std::shared_ptr<SharedAnswerCache>& answers);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  unsigned queue_shares_;
  bool stopping_ = false;
  unsigned busy_ = 0;
  std::condition_variable idle_;
  std::vector<std::thread> threads_;
};

}  // namespace kalvora::mta
