#pragma once
// What the two policy verdicts of an object remember: a last-call memo of
// their own and the object's policy_ring, in which eval_spf writes kind 1
// and eval_cid kind 2; and the two verdicts through them.

#include <cstdint>
#include <string>
#include <string_view>

#include "callerid/cid_questions.h"
#include "component/answer_ring.h"
#include "resolver/answer_lifetime.h"
#include "spf/spf_questions.h"
#include "text/text_rules.h"

namespace kalvora::component {

inline constexpr std::int16_t spf_policy_kind = 1;
inline constexpr std::int16_t cid_policy_kind = 2;

/// The last call of eval_spf or eval_cid. Unlike the question memos it
/// compares the domain without regard to letter case (the address exactly),
/// and it takes its key before the evaluation and its verdict after it. A
/// fresh memo holds an empty domain, an empty address and false.
struct PolicyMemo {
  std::string domain;
  std::string address;
  bool verdict = false;
  resolver::Freshness freshness{};

  bool holds(std::string_view asked_domain, std::string_view asked_address) const {
    return text::equal_ignoring_case(domain, asked_domain) && address == asked_address;
  }
  /// Whether the memo answers the question: it holds it, and its verdict
  /// may still be used. A hit is reported to the watches under way.
  bool recalls(std::string_view asked_domain, std::string_view asked_address) const {
    if (!holds(asked_domain, asked_address) || !freshness.usable()) return false;
    resolver::note_used(freshness);
    return true;
  }
};

/// The caches one policy evaluation reads and writes.
struct PolicyCache {
  PolicyMemo& memo;
  PolicyRing& ring;
  std::int16_t kind;
};

/// A policy verdict through its caches. The memo answers the question it
/// holds and nothing else is done; otherwise it takes the new key. An empty
/// domain or address is accepted without a question. Else policy_ring, under
/// the cache's kind, answers a question it holds (and is not written again);
/// only then does `evaluate` decide. Every verdict not taken from the ring
/// is written into it, and the memo keeps the verdict.
template <typename Evaluate>
bool decide_through_policy_cache(PolicyCache cache, const std::string& domain,
                                 const std::string& ipnumber, Evaluate&& evaluate) {
  if (cache.memo.recalls(domain, ipnumber)) return cache.memo.verdict;
  cache.memo.domain = domain;
  cache.memo.address = ipnumber;
  bool allowed = true;
  resolver::Freshness freshness{};
  bool from_ring = false;
  if (!domain.empty() && !ipnumber.empty()) {
    if (auto slot = find_policy_slot(cache.ring, domain, ipnumber, cache.kind)) {
      allowed = cache.ring.slot(*slot).verdict;
      freshness = cache.ring.slot(*slot).freshness;
      from_ring = true;
    } else {
      resolver::LifetimeWatch watch;
      allowed = evaluate();
      freshness = watch.freshness();
    }
  }
  if (!from_ring) cache.ring.write({domain, ipnumber, cache.kind, allowed, freshness});
  cache.memo.verdict = allowed;
  cache.memo.freshness = freshness;
  return allowed;
}

/// The SPF verdict of spf::eval_spf through `cache`: its memo compares the
/// domain without regard to case, its ring exactly.
bool spf_verdict(spf::SpfQuestions& questions, PolicyCache cache, const std::string& domain,
                 const std::string& ipnumber, const std::string& default_spf,
                 const std::string& alt_spf, const std::string& action);

/// The Caller-ID verdict of callerid::eval_cid through `cache`, alike.
bool cid_verdict(callerid::CidQuestions& questions, PolicyCache cache, const std::string& domain,
                 const std::string& ipnumber, const std::string& default_cid,
                 const std::string& alt_cid, const std::string& action);

}  // namespace kalvora::component
