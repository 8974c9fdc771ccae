/*
 * Lets an evaluation that knows only the PooledQuestions interface call back into a DNSClass
 * object. The overrides forward their arguments and keep no answers themselves, so any caching
 * happens in the object. check_spf hands on the evaluation's own domain string, not a copy made
 * here.
 */
#pragma once
// The pooled questions of one DNSClass object, asked through its own public
// methods.

#include "component/pooled_questions.h"
#include "kalvora/dns_class.h"

namespace kalvora::component {

class ObjectQuestions final : public PooledQuestions {
 public:
  explicit ObjectQuestions(DNSClass& object) : object_(object) {}

  std::string get_spf_records(const std::string& ms_Domain) override {
    return object_.get_spf_records(ms_Domain);
  }
  bool check_spf(const std::string& spfstring, const std::string& ipnumber, std::string& domain,
                 const std::string& action) override {
    return object_.check_spf(spfstring, ipnumber, domain, action);
  }
  std::string PTR_Query(const std::string& ms_IP) override { return object_.PTR_Query(ms_IP); }
  std::string get_cid_records(const std::string& ms_Domain) override {
    return object_.get_cid_records(ms_Domain);
  }
  bool check_cid(const std::string& cidstring, const std::string& ipnumber,
                 const std::string& domain, const std::string& action) override {
    return object_.check_cid(cidstring, ipnumber, domain, action);
  }

 private:
  // Not owned: the object must outlive this adapter.
  DNSClass& object_;
};

}  // namespace kalvora::component
