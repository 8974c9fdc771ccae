// The DNSClass methods on raw mail headers: the addresses and e-mail
// addresses they hold, header fields, the first outside address, the
// responsible sender and the SPF verdict of a header.

#include "kalvora/dns_class.h"

namespace kalvora {

// Header analysis arrives with the header subsystem; until then these give
// their empty results.

Variant DNSClass::return_IP_array(const std::string&) { return Variant(); }

Variant DNSClass::return_mail_array(const std::string&) { return Variant(); }

std::string DNSClass::return_IP_array_as_string(const std::string&) { return ""; }

std::string DNSClass::return_mail_array_as_string(const std::string&) { return ""; }

std::string DNSClass::get_headermail(const std::string&, const std::string&) { return ""; }

Variant DNSClass::get_headerdomain(const std::string&, const std::string&) { return Variant(); }

std::string DNSClass::find_first_ip(const std::string&) { return ""; }

std::string DNSClass::get_responsible_sender(const std::string&) { return ""; }

bool DNSClass::eval_header_for_spf(const std::string&, const std::string&, const std::string&,
                                   const std::string&) {
  return false;
}

}  // namespace kalvora
