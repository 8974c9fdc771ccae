/*
 * Counts per thread the questions refused for want of a cached answer, and keeps how deeply scopes
 * nest. The count never goes back, so scopes and watches compare it with the value they saved at
 * their start.
 */
#include "kalvora/cache_only.h"

#include "resolver/cache_only.h"

namespace kalvora {
namespace resolver {
namespace {

struct CacheOnlyState {
  int depth = 0;
  std::uint64_t refusals = 0;
  // The refusal count when the innermost scope began.
  std::uint64_t innermost_start = 0;
};

CacheOnlyState& cache_only_state() {
  thread_local CacheOnlyState state;
  return state;
}

}  // namespace

bool cache_only() { return cache_only_state().depth > 0; }

bool cache_only_refused() {
  const CacheOnlyState& state = cache_only_state();
  return state.depth > 0 && state.refusals != state.innermost_start;
}

void refuse_for_cache_only() { ++cache_only_state().refusals; }

std::uint64_t cache_only_refusals() { return cache_only_state().refusals; }

}  // namespace resolver

CacheOnlyScope::CacheOnlyScope()
    : refusals_at_start_(resolver::cache_only_state().refusals),
      outer_refusals_at_start_(resolver::cache_only_state().innermost_start) {
  resolver::CacheOnlyState& state = resolver::cache_only_state();
  state.innermost_start = state.refusals;
  ++state.depth;
}

CacheOnlyScope::~CacheOnlyScope() {
  resolver::CacheOnlyState& state = resolver::cache_only_state();
  --state.depth;
  // The count itself stays, so the outer scope sees inner refusals too: outer starts at 4, inner
  // starts and is refused at 5, then 6 differs from the restored 4.
  state.innermost_start = outer_refusals_at_start_;
}

bool CacheOnlyScope::network_needed() const {
  return resolver::cache_only_state().refusals != refusals_at_start_;
}

}  // namespace kalvora
