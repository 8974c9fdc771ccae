#pragma once
// The calling thread's way to the answers its process shares
// (kalvora/answer_sharing.h): looked at after a miss of the thread's own
// cache, offered what the thread's own cache keeps.

#include <cstdint>
#include <span>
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

/// Whether the calling thread shares answers at all.
bool shares_answers();

/// Copies into `answer` what the calling thread's shared cache holds for
/// the question to `server` on the thread's network; false when it holds
/// nothing, or the thread shares nothing.
bool find_shared_answer(std::string_view name, std::uint16_t type, std::string_view server,
                        AnswerCache::Clock::time_point now, SharedAnswer& answer);

/// Offers an accepted answer to the calling thread's shared cache, which
/// keeps it under the same rules as a thread's cache, outside any
/// evaluation: an answer of TTL 0 is not kept.
void offer_shared_answer(std::string_view name, std::uint16_t type, std::string_view server,
                         std::span<const std::uint8_t> message,
                         AnswerCache::Clock::time_point now);

}  // namespace kalvora::resolver
