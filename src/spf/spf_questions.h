#pragma once
// The questions that the SPF evaluations running in the calling object
// (eval_spf, get_redirect, the includes and the macros) ask through that
// object, so that worker rotation, memos and rings apply as for a call from
// outside. The object implements it over its own methods; tests put a fake
// in its place.

#include <string>

namespace kalvora::spf {

class SpfQuestions {
 public:
  virtual ~SpfQuestions() = default;
  /// The SPF record of a domain (or of an e-mail address's domain), its
  /// domain-based macros expanded.
  virtual std::string get_spf_records(const std::string& ms_Domain) = 0;
  /// Whether the terms of one record allow the address; may normalise an
  /// e-mail address in `domain` to its domain.
  virtual bool check_spf(const std::string& spfstring, const std::string& ipnumber,
                         std::string& domain, const std::string& action) = 0;
  /// The reverse name of an address, for the "%{p}" macros.
  virtual std::string PTR_Query(const std::string& ms_IP) = 0;
};

}  // namespace kalvora::spf
