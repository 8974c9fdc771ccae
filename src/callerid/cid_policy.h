#pragma once
// The full Caller-ID verdict for a domain and a connecting address: the
// domain's record (or the caller's default record) evaluated, and the
// caller's alternative record tried when that does not allow the address.

#include <string>

#include "callerid/cid_questions.h"

namespace kalvora::callerid {

/// True when the address is allowed or no verdict can be reached (no record
/// and no default); false when a record was evaluated and allows the
/// address nowhere. The record comes from `questions.get_cid_records`; one
/// that is empty or holds "{" gives way to `default_cid`. `alt_cid` is
/// tried when the verdict is false. Evaluated afresh: the object keeps the
/// verdicts. `action` is only handed on to the checks.
bool eval_cid(CidQuestions& questions, const std::string& domain, const std::string& ipnumber,
              const std::string& default_cid, const std::string& alt_cid,
              const std::string& action);

}  // namespace kalvora::callerid
