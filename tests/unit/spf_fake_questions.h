#pragma once
// The questions the SPF evaluations ask of their object, scripted:
// records by domain, reverse names by address, and the real term check.
// Every question is recorded as it was asked.

#include <map>
#include <string>
#include <vector>

#include "spf/spf_questions.h"
#include "spf/spf_terms.h"
#include "text/text_rules.h"

namespace kalvora::spf::testing {

class FakeQuestions final : public SpfQuestions {
 public:
  /// The record of each domain (in lower case), as get_spf_records gives
  /// it; asked without regard to case, as DNS names are.
  std::map<std::string, std::string> records;
  /// The host name of each address.
  std::map<std::string, std::string> host_names;

  struct Check {
    std::string spfstring;
    std::string ipnumber;
    /// The domain variable as it was handed over.
    std::string domain;
    std::string action;
  };
  std::vector<std::string> record_questions;
  std::vector<std::string> ptr_questions;
  std::vector<Check> checks;

  std::string get_spf_records(const std::string& ms_Domain) override {
    record_questions.push_back(ms_Domain);
    auto found = records.find(text::lower_cp1252(text::normalise_domain(ms_Domain)));
    return found == records.end() ? std::string() : found->second;
  }

  // As on the object: an e-mail address in the variable becomes its domain.
  bool check_spf(const std::string& spfstring, const std::string& ipnumber, std::string& domain,
                 const std::string& action) override {
    checks.push_back({spfstring, ipnumber, domain, action});
    return check_spf_terms(spfstring, ipnumber, domain);
  }

  std::string PTR_Query(const std::string& ms_IP) override {
    ptr_questions.push_back(ms_IP);
    auto found = host_names.find(ms_IP);
    return found == host_names.end() ? std::string() : found->second;
  }
};

}  // namespace kalvora::spf::testing
