// The DNSClass methods that run in the calling object and reach the pooled
// questions through it: the SPF verdict with its redirects, includes and
// macros, and the Caller-ID verdict.

#include "component/dns_class_state.h"
#include "component/object_questions.h"
#include "kalvora/dns_class.h"

namespace kalvora {

// SPF policy evaluation arrives with the SPF subsystem; until then these
// give their empty results.

std::string DNSClass::get_redirect(const std::string&) { return ""; }

std::string DNSClass::expand_macros(const std::string&, const std::string&, const std::string&,
                                    const std::string& record) {
  return record;
}

std::string DNSClass::expand_includes(const std::string& spfstring) { return spfstring; }

bool DNSClass::eval_spf(const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&) {
  return false;
}

// Caller-ID evaluation arrives with the Caller-ID subsystem.

bool DNSClass::eval_cid(const std::string&, const std::string&, const std::string&,
                        const std::string&, const std::string&) {
  return false;
}

}  // namespace kalvora
