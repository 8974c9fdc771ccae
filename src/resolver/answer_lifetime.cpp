#include "resolver/answer_lifetime.h"

#include <algorithm>
#include <utility>

#include "platform/platform.h"
#include "resolver/cache_only.h"
#include "resolver/exchange.h"

namespace kalvora::resolver {
namespace {

// The earliest expiry reported to the innermost watch under way.
std::optional<LifetimeClock::time_point>& watched_until() {
  thread_local std::optional<LifetimeClock::time_point> until;
  return until;
}

std::optional<LifetimeClock::time_point> earlier(std::optional<LifetimeClock::time_point> a,
                                                 std::optional<LifetimeClock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// Entries are made with now() and looked at with coarse_now(): one may
// serve a tick past its TTL, never a TTL of its own longer.
bool Freshness::usable() const { return !until || platform::current().coarse_now() < *until; }

void note_used(const Freshness& freshness) {
  std::optional<LifetimeClock::time_point>& until = watched_until();
  until = earlier(until, freshness.until);
}

LifetimeWatch::LifetimeWatch()
    : outer_until_(std::exchange(watched_until(), std::nullopt)),
      failed_at_start_(thread_exchange_counters().failed_questions),
      refused_at_start_(cache_only_refusals()) {}

LifetimeWatch::~LifetimeWatch() {
  std::optional<LifetimeClock::time_point>& until = watched_until();
  until = earlier(outer_until_, until);
}

bool LifetimeWatch::failed() const {
  return thread_exchange_counters().failed_questions != failed_at_start_ ||
         cache_only_refusals() != refused_at_start_;
}

Freshness LifetimeWatch::freshness() const {
  if (failed()) return Freshness::spent();
  return {watched_until()};
}

}  // namespace kalvora::resolver
