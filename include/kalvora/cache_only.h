#pragma once
// Decisions from what the caches hold, without a DNS wait. A host that can
// run a decision in two places (a thread that must not block, and a pool
// that may) tries it first under a CacheOnlyScope: when every question is
// answered from the caches the decision is the one a normal run would make;
// when one is not, nothing was sent and nothing is kept, and the host runs
// the decision again where waiting is allowed.

#include <cstdint>

#include "kalvora/export.h"

namespace kalvora {

/// While it lives, the calling thread asks the network nothing: a question
/// that neither its own answer cache nor the shared one (if any) holds
/// fails at once, is kept by no cache level, and is remembered here.
///
/// Such a refusal is no DNS failure: it counts in no ExchangeCounters field
/// (failed_questions included), though every cache level treats what it
/// touched as it treats what a failed question touched, and keeps nothing
/// of it. Once a scope has been refused a question, the later questions in
/// it are refused without a cache lookup: its work is for nothing. Scopes
/// nest; a refusal in an inner one is seen by the outer ones too.
class KALVORA_API CacheOnlyScope {
 public:
  CacheOnlyScope();
  ~CacheOnlyScope();
  CacheOnlyScope(const CacheOnlyScope&) = delete;
  CacheOnlyScope& operator=(const CacheOnlyScope&) = delete;

  /// Whether some question could not be answered from the caches.
  bool network_needed() const;

 private:
  std::uint64_t refusals_at_start_;
  std::uint64_t outer_refusals_at_start_;
};

}  // namespace kalvora
