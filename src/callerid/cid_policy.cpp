#include "callerid/cid_policy.h"

namespace kalvora::callerid {

bool eval_cid(component::PooledQuestions& questions, component::PolicyCache cache,
              const std::string& domain, const std::string& ipnumber,
              const std::string& default_cid, const std::string& alt_cid,
              const std::string& action) {
  if (cache.memo.holds(domain, ipnumber)) return cache.memo.verdict;
  // The key is taken before the evaluation, the verdict after it.
  cache.memo.domain = domain;
  cache.memo.address = ipnumber;

  bool allowed = true;
  bool from_ring = false;
  if (!domain.empty() && !ipnumber.empty()) {
    if (auto slot = component::find_policy_slot(cache.ring, domain, ipnumber, cache.kind)) {
      allowed = cache.ring.slot(*slot).verdict;
      from_ring = true;
    } else {
      std::string record = questions.get_cid_records(domain);
      // A record that is empty or holds "{" is not evaluated: the caller's
      // default record stands in for it.
      if (record.empty() || record.find('{') != std::string::npos) record = default_cid;
      if (!record.empty()) allowed = questions.check_cid(record, ipnumber, domain, action);
      if (!alt_cid.empty() && !allowed) {
        allowed = questions.check_cid(alt_cid, ipnumber, domain, action);
      }
    }
  }
  if (!from_ring) cache.ring.write({domain, ipnumber, cache.kind, allowed});
  cache.memo.verdict = allowed;
  return allowed;
}

}  // namespace kalvora::callerid
