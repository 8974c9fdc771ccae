#include "resolver/shared_answer_cache.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/platform.h"

namespace kalvora {

// A fixed number of shards, each a bounded cache under its own mutex: two
// threads contend only when their questions land in the same shard.
struct SharedAnswerCache::Shards {
  // A question a thread is asking for the others: who asks it, and until
  // when the others wait for it at most.
  struct InFlight {
    const void* asker = nullptr;
    std::chrono::steady_clock::time_point until{};
  };

  struct Shard {
    mutable std::mutex mutex;
    resolver::AnswerCache cache;
    // The questions of this shard under way; each thread holds at most
    // the few of its own exchanges, and a claim lapses when its wait ends.
    std::unordered_map<std::string, InFlight> in_flight;
    // Woken when an asker of this shard lets its question go.
    std::condition_variable settled;
  };

  explicit Shards(SharedAnswerCacheLimits limits)
      : count(std::clamp<std::size_t>(std::min(limits.entries, limits.bytes / least_shard_bytes), 1,
                                      most_shards)),
        shards(std::make_unique<Shard[]>(count)) {
    // Each shard gets its share of both bounds, so that together they hold
    // no more than the whole bounds.
    for (std::size_t i = 0; i < count; ++i) {
      shards[i].cache.set_limits({limits.entries / count, limits.bytes / count});
    }
  }

  Shard& shard_of(const std::string& key) { return shards[std::hash<std::string>{}(key) % count]; }

  static constexpr std::size_t most_shards = 32;
  // A shard holds at least the largest DNS message there is (one over
  // TCP); small bounds make fewer shards rather than none that can hold it.
  static constexpr std::size_t least_shard_bytes = 64 * 1024 + 1024;
  std::size_t count;
  std::unique_ptr<Shard[]> shards;
};

SharedAnswerCache::SharedAnswerCache(SharedAnswerCacheLimits limits)
    : shards_(std::make_unique<Shards>(limits)) {}

SharedAnswerCache::~SharedAnswerCache() = default;

std::size_t SharedAnswerCache::entry_count() const {
  std::size_t entries = 0;
  for (std::size_t i = 0; i < shards_->count; ++i) {
    std::lock_guard lock(shards_->shards[i].mutex);
    entries += shards_->shards[i].cache.entry_count();
  }
  return entries;
}

std::size_t SharedAnswerCache::byte_count() const {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < shards_->count; ++i) {
    std::lock_guard lock(shards_->shards[i].mutex);
    bytes += shards_->shards[i].cache.byte_count();
  }
  return bytes;
}

void SharedAnswerCache::clear() {
  for (std::size_t i = 0; i < shards_->count; ++i) {
    std::lock_guard lock(shards_->shards[i].mutex);
    shards_->shards[i].cache.clear();
  }
}

namespace resolver {
namespace {

thread_local std::shared_ptr<SharedAnswerCache> thread_shared_cache;

// The longest server entry shared: the key keeps 255 bytes of the server,
// and the network's number goes in front of it.
constexpr std::size_t longest_shared_server = 200;

// The server as the shared cache knows it: answers from one network (the
// machine's, or a test's fake one) are never taken for another's.
struct SharedQuestion {
  std::string server;
  std::string key;
};

SharedQuestion& shared_question(std::string_view name, std::uint16_t type,
                                std::string_view server) {
  thread_local SharedQuestion question;
  question.server = std::to_string(platform::network_identity());
  question.server.push_back(' ');
  question.server.append(server);
  build_answer_key(question.key, name, type, question.server);
  return question;
}

}  // namespace

// What tells this thread's claims from another's.
const void* this_thread_token() {
  thread_local char token;
  return &token;
}

// The claims the calling thread holds. A thread holding one never waits
// for another thread's question: two threads asking the same questions in
// opposite orders (each an ExchangeBatch) would otherwise each wait for
// the claim the other holds until their bounds ran out, and both
// questions would end as time-outs.
thread_local unsigned claims_held = 0;

struct SharedAnswerCacheAccess {
  using Shard = SharedAnswerCache::Shards::Shard;
  using RealClock = std::chrono::steady_clock;

  static Shard& shard_for(SharedAnswerCache& cache, const std::string& key) {
    return cache.shards_->shard_of(key);
  }

  static void release(SharedQuestionClaim& claim) {
    if (!claim.cache_) return;
    Shard& shard = shard_for(*claim.cache_, claim.key_);
    {
      std::lock_guard lock(shard.mutex);
      auto flight = shard.in_flight.find(claim.key_);
      if (flight != shard.in_flight.end() && flight->second.asker == this_thread_token()) {
        shard.in_flight.erase(flight);
      }
    }
    shard.settled.notify_all();
    --claims_held;
    claim.cache_.reset();
    claim.key_.clear();
  }

  // Under the shard's lock: the held answer copied out, or nothing.
  static bool copy_held(Shard& shard, const SharedQuestion& question, std::string_view name,
                        std::uint16_t type, AnswerCache::Clock::time_point now,
                        SharedAnswer& answer) {
    auto held =
        shard.cache.find(name, type, question.server, now, EvaluationMark{}, &answer.expires);
    if (!held) return false;
    answer.message.assign(held->begin(), held->end());
    return true;
  }

  static bool find(std::string_view name, std::uint16_t type, std::string_view server,
                   AnswerCache::Clock::time_point now, SharedAnswer& answer,
                   SharedQuestionClaim* claim, std::chrono::milliseconds wait_bound) {
    // A claim taken before is let go first: its shard may be this one.
    if (claim != nullptr) {
      claim->release();
      claim->waited_ = {};
      claim->waited_out_ = false;
    }
    const SharedQuestion& question = shared_question(name, type, server);
    Shard& shard = shard_for(*thread_shared_cache, question.key);
    std::unique_lock lock(shard.mutex);
    if (copy_held(shard, question, name, type, now, answer)) return true;
    if (claim == nullptr) return false;
    const bool may_wait = claims_held == 0;
    const auto started = RealClock::now();
    const auto deadline = started + wait_bound;
    for (;;) {
      const auto real_now = RealClock::now();
      auto flight = shard.in_flight.find(question.key);
      bool asked_by_another = flight != shard.in_flight.end() &&
                              flight->second.asker != this_thread_token() &&
                              flight->second.until > real_now;
      if (!asked_by_another) {
        shard.in_flight[question.key] = {this_thread_token(), real_now + wait_bound};
        claim->cache_ = thread_shared_cache;
        claim->key_ = question.key;
        claim->waited_ = real_now - started;
        ++claims_held;
        return false;
      }
      // Asked by another, and this thread may not wait: it asks itself,
      // claiming nothing.
      if (!may_wait) {
        claim->waited_ = real_now - started;
        return false;
      }
      if (real_now >= deadline) {
        claim->waited_ = real_now - started;
        claim->waited_out_ = true;
        return false;
      }
      // A copy: the asker's entry may be gone when the wait ends.
      const RealClock::time_point wake = std::min(deadline, flight->second.until);
      shard.settled.wait_until(lock, wake);
      if (copy_held(shard, question, name, type, platform::current().now(), answer)) {
        claim->waited_ = RealClock::now() - started;
        return true;
      }
    }
  }
};

void SharedQuestionClaim::release() { SharedAnswerCacheAccess::release(*this); }

SharedQuestionClaim& SharedQuestionClaim::operator=(SharedQuestionClaim&& other) noexcept {
  if (this == &other) return *this;
  release();
  cache_ = std::move(other.cache_);
  key_ = std::move(other.key_);
  waited_ = other.waited_;
  waited_out_ = other.waited_out_;
  other.cache_.reset();
  other.key_.clear();
  return *this;
}

bool shares_answers() { return thread_shared_cache != nullptr; }

bool find_shared_answer(std::string_view name, std::uint16_t type, std::string_view server,
                        AnswerCache::Clock::time_point now, SharedAnswer& answer,
                        SharedQuestionClaim* claim, std::chrono::milliseconds wait_bound) {
  if (!thread_shared_cache || server.size() > longest_shared_server) return false;
  return SharedAnswerCacheAccess::find(name, type, server, now, answer, claim, wait_bound);
}

void offer_shared_answer(std::string_view name, std::uint16_t type, std::string_view server,
                         std::span<const std::uint8_t> message,
                         AnswerCache::Clock::time_point now) {
  if (!thread_shared_cache || server.size() > longest_shared_server) return;
  const SharedQuestion& question = shared_question(name, type, server);
  auto& shard = SharedAnswerCacheAccess::shard_for(*thread_shared_cache, question.key);
  std::lock_guard lock(shard.mutex);
  shard.cache.store(name, type, question.server, message, now, EvaluationMark{});
}

}  // namespace resolver

void share_answers_on_this_thread(std::shared_ptr<SharedAnswerCache> cache) {
  resolver::thread_shared_cache = std::move(cache);
}

}  // namespace kalvora
