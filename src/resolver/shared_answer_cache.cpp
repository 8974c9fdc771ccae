#include "resolver/shared_answer_cache.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/platform.h"

namespace kalvora {

// A fixed number of shards, each a bounded cache under its own mutex: two
// threads contend only when their questions land in the same shard.
struct SharedAnswerCache::Shards {
  struct Shard {
    mutable std::mutex mutex;
    resolver::AnswerCache cache;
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

struct SharedAnswerCacheAccess {
  static SharedAnswerCache::Shards::Shard& shard_for(SharedAnswerCache& cache,
                                                     const SharedQuestion& question) {
    return cache.shards_->shard_of(question.key);
  }
};

bool shares_answers() { return thread_shared_cache != nullptr; }

bool find_shared_answer(std::string_view name, std::uint16_t type, std::string_view server,
                        AnswerCache::Clock::time_point now, SharedAnswer& answer) {
  if (!thread_shared_cache || server.size() > longest_shared_server) return false;
  const SharedQuestion& question = shared_question(name, type, server);
  auto& shard = SharedAnswerCacheAccess::shard_for(*thread_shared_cache, question);
  std::lock_guard lock(shard.mutex);
  auto held = shard.cache.find(name, type, question.server, now, EvaluationMark{}, &answer.expires);
  if (!held) return false;
  answer.message.assign(held->begin(), held->end());
  return true;
}

void offer_shared_answer(std::string_view name, std::uint16_t type, std::string_view server,
                         std::span<const std::uint8_t> message,
                         AnswerCache::Clock::time_point now) {
  if (!thread_shared_cache || server.size() > longest_shared_server) return;
  const SharedQuestion& question = shared_question(name, type, server);
  auto& shard = SharedAnswerCacheAccess::shard_for(*thread_shared_cache, question);
  std::lock_guard lock(shard.mutex);
  shard.cache.store(name, type, question.server, message, now, EvaluationMark{});
}

}  // namespace resolver

void share_answers_on_this_thread(std::shared_ptr<SharedAnswerCache> cache) {
  resolver::thread_shared_cache = std::move(cache);
}

}  // namespace kalvora
