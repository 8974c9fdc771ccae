/*
 * Runs decisions on a fixed set of threads: submit() queues a job and wakes one worker, which
 * decides it and calls the job's callback on its own thread. One mutex guards the queue and the
 * busy count; wake_ signals work or a stop, and idle_ tells stop() that a decision has ended.
 */
#include "engine/worker_pool.h"

#include <algorithm>
#include <exception>

namespace kalvora::mta {
namespace {

// The library reports no failure, but memory may run out: the request
// then gets the time-out action, and the worker lives on.
Decision decide_safely(DNSClass& dns, const Config& config, const Request& request) {
  try {
    return decide(dns, config, request, config.decision_budget);
  } catch (const std::exception&) {
    return timed_out("error", std::chrono::milliseconds(0));
  }
}

}  // namespace

std::shared_ptr<SharedAnswerCache> daemon_answer_cache(const Config& config) {
  if (config.shared_cache_entries == 0) return nullptr;
  return std::make_shared<SharedAnswerCache>(
      SharedAnswerCacheLimits{config.shared_cache_entries, config.shared_cache_bytes});
}

WorkerPool::WorkerPool(unsigned workers, unsigned queue_shares, std::shared_ptr<SharedAnswerCache> answers)
    : queue_shares_(std::max(queue_shares, 1U)) {
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this, answers] { run(answers); });
}

WorkerPool::~WorkerPool() {
  if (!stopping_) stop(std::chrono::hours(24));
}

bool WorkerPool::stop(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  queue_.clear();
  wake_.notify_all();
  const bool idle = idle_.wait_for(lock, wait, [this] { return busy_ == 0; });
  lock.unlock();
  for (auto& thread : threads_) {
    // With stopping_ set and busy_ at 0, no worker can take another job, so the joins are short.
    // One busy worker is enough to have all threads detached.
    if (idle) thread.join();
    else thread.detach();
  }
  threads_.clear();
  return idle;
}

bool WorkerPool::submit(std::shared_ptr<const Config> config, Request request, Done done) {
  {
    const std::lock_guard lock(mutex_);
    // Rounded down, but at least 1: a queue_limit of 100 over 3 shares gives 33, and 2 over 4
    // gives 1, not 0. Jobs already with a worker don't count.
    const std::size_t limit = std::max<std::size_t>(config->queue_limit / queue_shares_, 1);
    if (stopping_ || queue_.size() >= limit) return false;
    queue_.push_back(Job{std::move(config), std::move(request), std::move(done)});
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::run(const std::shared_ptr<SharedAnswerCache>& answers) {
  share_answers_on_this_thread(answers);
  DNSClass dns;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      // Raised under the lock that took the job, and lowered only after its callback returns, so
      // stop() never sees a job in hand as idle.
      ++busy_;
    }
    // Resolver settings and budgets belong to the thread, as does the
    // object; each job brings those of its configuration.
    const Config& config = *job.config;
    use_decision_settings(config);
    job.done(decide_safely(dns, config, job.request));
    {
      const std::lock_guard lock(mutex_);
      --busy_;
    }
    idle_.notify_all();
  }
}

}  // namespace kalvora::mta
