#include "callerid/cid_policy.h"

namespace kalvora::callerid {

bool eval_cid(CidQuestions& questions, const std::string& domain, const std::string& ipnumber,
              const std::string& default_cid, const std::string& alt_cid,
              const std::string& action) {
  std::string record = questions.get_cid_records(domain);
  // A record that is empty or holds "{" is not evaluated: the caller's
  // default record stands in for it.
  if (record.empty() || record.find('{') != std::string::npos) record = default_cid;
  bool allowed = true;
  if (!record.empty()) allowed = questions.check_cid(record, ipnumber, domain, action);
  if (!alt_cid.empty() && !allowed) allowed = questions.check_cid(alt_cid, ipnumber, domain, action);
  return allowed;
}

}  // namespace kalvora::callerid
