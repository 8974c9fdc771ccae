#pragma once
// The pooled questions that the evaluations running in the calling object
// (eval_spf, get_redirect, the macros, eval_cid, the header methods) ask
// through that object, so that worker rotation, memos and rings apply as for
// a call from outside. DNSClass implements it; tests put a fake in its place.

#include <string>

namespace kalvora::component {

class PooledQuestions {
 public:
  virtual ~PooledQuestions() = default;
  virtual std::string get_spf_records(const std::string& ms_Domain) = 0;
  /// May normalise an e-mail address in `domain` to its domain.
  virtual bool check_spf(const std::string& spfstring, const std::string& ipnumber,
                         std::string& domain, const std::string& action) = 0;
  virtual std::string PTR_Query(const std::string& ms_IP) = 0;
  virtual std::string get_cid_records(const std::string& ms_Domain) = 0;
  virtual bool check_cid(const std::string& cidstring, const std::string& ipnumber,
                         const std::string& domain, const std::string& action) = 0;
};

}  // namespace kalvora::component
