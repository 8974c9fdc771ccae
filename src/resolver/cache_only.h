#pragma once
// The calling thread's side of kalvora::CacheOnlyScope: whether its
// questions may reach the network, and the count of those refused, which
// the lifetime watches read beside the failed questions.

#include <cstdint>

namespace kalvora::resolver {

/// Whether a CacheOnlyScope lives on the calling thread.
bool cache_only();
/// Whether the innermost CacheOnlyScope has been refused a question: what
/// it does from then on is for nothing.
bool cache_only_refused();
/// Records a question that the caches could not answer and that was not
/// sent.
void refuse_for_cache_only();
/// The questions the calling thread has been refused so far.
std::uint64_t cache_only_refusals();

}  // namespace kalvora::resolver
