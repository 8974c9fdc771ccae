#pragma once
// DNS answers that the threads of one process share. Each thread keeps its
// own answer cache, which no lock guards; a host whose threads see the same
// names (a mail daemon's workers see the same senders) may put one
// SharedAnswerCache behind them, so that a name is asked once per process
// within its TTL rather than once per thread. Nothing is shared unless a
// thread asks for it with share_answers_on_this_thread.
//
// A thread looks in the shared cache only when its own cache misses, so its
// own hits stay free of locks. What the shared cache keeps follows the
// thread cache's rules: an answer for its TTL and no longer (a copy taken
// into a thread's cache keeps the shared expiry), never an answer of TTL 0
// (it serves only the evaluation that received it), never a failed
// exchange; the key is the name without regard to ASCII case, the type and
// the name server asked. A thread whose own cache is off (no entries) does
// not share either.
//
// Threads that miss the same question at once ask it once: the first asks,
// the others wait for its answer, each no longer than its own DNS time-out
// (within its evaluation's budget), and ask themselves when the first one's
// question failed. A thread under a CacheOnlyScope waits for no other.

#include <cstddef>
#include <memory>

#include "kalvora/export.h"

namespace kalvora {

namespace resolver {
struct SharedAnswerCacheAccess;
}

/// Bounds of a shared answer cache. No entries keeps nothing.
struct SharedAnswerCacheLimits {
  std::size_t entries = 65536;
  std::size_t bytes = 32u << 20;
};

/// DNS answers that the threads of a process share: behind each thread's own
/// answer cache, locked (sharded), bounded, TTL-honouring. Opt-in.
class KALVORA_API SharedAnswerCache {
 public:
  explicit SharedAnswerCache(SharedAnswerCacheLimits limits = {});
  ~SharedAnswerCache();
  SharedAnswerCache(const SharedAnswerCache&) = delete;
  SharedAnswerCache& operator=(const SharedAnswerCache&) = delete;

  /// The answers held, and the bytes they are charged with (messages, keys
  /// and bookkeeping), for tests and statistics.
  std::size_t entry_count() const;
  std::size_t byte_count() const;
  /// Drops every answer held.
  void clear();

 private:
  friend struct resolver::SharedAnswerCacheAccess;
  struct Shards;
  std::unique_ptr<Shards> shards_;
};

/// The calling thread looks up in `cache` what its own answer cache misses,
/// and offers it what it learns; nullptr ends that. Per thread.
KALVORA_API void share_answers_on_this_thread(std::shared_ptr<SharedAnswerCache> cache);

}  // namespace kalvora
