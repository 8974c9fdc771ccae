#pragma once
// The questions that the Caller-ID verdict running in the calling object
// asks through that object, so that worker rotation and memos apply as for
// a call from outside. The object implements it over its own methods; tests
// put a fake in its place.

#include <string>

namespace kalvora::callerid {

class CidQuestions {
 public:
  virtual ~CidQuestions() = default;
  /// The Caller-ID record of a domain (or of an e-mail address's domain).
  virtual std::string get_cid_records(const std::string& ms_Domain) = 0;
  /// Whether one record allows the address to send for the domain.
  virtual bool check_cid(const std::string& cidstring, const std::string& ipnumber,
                         const std::string& domain, const std::string& action) = 0;
};

}  // namespace kalvora::callerid
