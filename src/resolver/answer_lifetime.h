#pragma once
// How long what the component learnt from DNS may be used. Every cache
// level above the exchange (the no-answer lists, the memos and rings of
// the object and its workers, the verdict caches) keeps an entry no longer
// than the answers it was made from: a positive answer for the smallest
// TTL of its records, a negative one for its SOA's negative TTL (RFC 2308),
// and nothing at all that a failed question touched. Within that time the
// levels answer as they always have.
//
// A LifetimeWatch around the work that makes an entry collects both: the
// exchange reports the expiry of every answer it hands out (fresh or from
// the answer cache), a cache level reports the expiry of every entry it
// answers from, and the thread's failed_questions counter tells whether a
// question failed meanwhile; a question refused under a CacheOnlyScope
// counts as failed here, though in no counter. Watches nest: what an inner one saw, the
// outer one sees too.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kalvora::resolver {

using LifetimeClock = std::chrono::steady_clock;

/// Until when an entry may be used; nothing: no DNS answer bounds it (a
/// name too short to be asked, an empty key), it is kept as long as its
/// level keeps anything.
struct Freshness {
  std::optional<LifetimeClock::time_point> until;

  /// An entry that must not be used again.
  static Freshness spent() { return {LifetimeClock::time_point::min()}; }
  /// Whether the entry may still be used; reads the platform's clock only
  /// for an entry that expires.
  bool usable() const;
};

/// Tells the watches under way that what is being made rests on an answer
/// or an entry usable until `freshness`.
void note_used(const Freshness& freshness);

/// Collects the freshness of what the calling thread makes while it lives.
class LifetimeWatch {
 public:
  LifetimeWatch();
  ~LifetimeWatch();
  LifetimeWatch(const LifetimeWatch&) = delete;
  LifetimeWatch& operator=(const LifetimeWatch&) = delete;

  /// Whether a question failed, or was refused under a CacheOnlyScope,
  /// since the watch began.
  bool failed() const;
  /// How long what was made may be kept: spent when a question failed,
  /// else until the earliest expiry reported.
  Freshness freshness() const;

 private:
  std::optional<LifetimeClock::time_point> outer_until_;
  std::uint64_t failed_at_start_;
  std::uint64_t refused_at_start_;
};

}  // namespace kalvora::resolver
