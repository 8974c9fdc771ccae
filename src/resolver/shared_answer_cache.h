#pragma once
// The calling thread's way to the answers its process shares
// (kalvora/answer_sharing.h): looked at after a miss of the thread's own
// cache, offered what the thread's own cache keeps.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/answer_sharing.h"
#include "resolver/answer_cache.h"

namespace kalvora::resolver {

/// What a shared cache holds for a question: the message, copied out of the
/// cache, and when the shared entry's TTL ends.
struct SharedAnswer {
  std::vector<std::uint8_t> message;
  AnswerCache::Clock::time_point expires{};
};

/// A thread's claim on a question it is about to ask for all the threads
/// that share its cache: while it holds it, another thread that misses the
/// same question waits for its answer rather than asking too. Let go when
/// released or destroyed; a claim that is never let go lapses at the end of
/// the wait it was taken for.
class SharedQuestionClaim {
 public:
  SharedQuestionClaim() = default;
  ~SharedQuestionClaim() { release(); }
  SharedQuestionClaim(SharedQuestionClaim&& other) noexcept { *this = std::move(other); }
  SharedQuestionClaim& operator=(SharedQuestionClaim&& other) noexcept;

  /// Lets the question go: the threads waiting for it look again.
  void release();

  /// How long the thread waited for another thread's answer (real time).
  std::chrono::steady_clock::duration waited() const { return waited_; }
  /// Whether the thread's own bound passed while it waited: the question
  /// is then out of time, and is not to be asked.
  bool waited_out() const { return waited_out_; }

 private:
  friend struct SharedAnswerCacheAccess;
  std::shared_ptr<SharedAnswerCache> cache_;
  std::string key_;
  std::chrono::steady_clock::duration waited_{};
  bool waited_out_ = false;
};

/// Whether the calling thread shares answers at all.
bool shares_answers();

/// Copies into `answer` what the calling thread's shared cache holds for
/// the question to `server` on the thread's network; false when it holds
/// nothing, or the thread shares nothing.
///
/// With a `claim`, a miss makes the thread the question's asker (the claim
/// holds it) unless another thread asks it already: then the thread waits,
/// at most `wait_bound` of real time (never the platform's clock, which a
/// test's fake machine moves only while it waits), until that answer is
/// shared or that asker lets go; when the answer does not come the thread
/// takes the question over, and when its bound passes first the claim says
/// so (waited_out) and holds nothing.
bool find_shared_answer(std::string_view name, std::uint16_t type, std::string_view server,
                        AnswerCache::Clock::time_point now, SharedAnswer& answer,
                        SharedQuestionClaim* claim = nullptr,
                        std::chrono::milliseconds wait_bound = {});

/// Offers an accepted answer to the calling thread's shared cache, which
/// keeps it under the same rules as a thread's cache, outside any
/// evaluation: an answer of TTL 0 is not kept.
void offer_shared_answer(std::string_view name, std::uint16_t type, std::string_view server,
                         std::span<const std::uint8_t> message,
                         AnswerCache::Clock::time_point now);

}  // namespace kalvora::resolver
