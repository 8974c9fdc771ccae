#pragma once
// The full Caller-ID verdict for a domain and a connecting address: the
// domain's record (or the caller's default record) evaluated, the caller's
// alternative record tried when that does not allow the address, and the
// verdict remembered.

#include <string>

#include "component/policy_cache.h"
#include "component/pooled_questions.h"

namespace kalvora::callerid {

/// True when the address is allowed or no verdict can be reached (no record
/// and no default, an empty domain or address); false when a record was
/// evaluated and allows the address nowhere. The record comes from
/// `questions.get_cid_records`; one that is empty or holds "{" gives way to
/// `default_cid`. `alt_cid` is tried when the verdict is false. The memo
/// (domain without regard to case, address exactly) answers a repeated
/// call; otherwise the ring is searched under the cache's kind, and a
/// verdict not taken from it is written into it, also for an empty domain
/// or address. `action` is only handed on to the checks.
bool eval_cid(component::PooledQuestions& questions, component::PolicyCache cache,
              const std::string& domain, const std::string& ipnumber,
              const std::string& default_cid, const std::string& alt_cid,
              const std::string& action);

}  // namespace kalvora::callerid
