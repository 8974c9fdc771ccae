#pragma once
// The DNS questions that check_host() asks. The component answers them
// over the resolver's lookups; tests put a scripted zone in their place.

#include <string>

#include "resolver/ip_address.h"
#include "resolver/rfc_lookups.h"

namespace kalvora::spf {

class CheckHostQuestions {
 public:
  virtual ~CheckHostQuestions() = default;
  /// Every TXT record of the name, each record's strings joined.
  virtual resolver::RecordLookup txt(const std::string& name) = 0;
  /// The IPv4 addresses of the name, as dotted quads.
  virtual resolver::RecordLookup a(const std::string& name) = 0;
  /// The IPv6 addresses of the name, in RFC 5952 text.
  virtual resolver::RecordLookup aaaa(const std::string& name) = 0;
  /// The exchange names of the name's MX records, by preference.
  virtual resolver::RecordLookup mx(const std::string& name) = 0;
  /// The names of the address's PTR records.
  virtual resolver::RecordLookup ptr(const resolver::IpAddress& address) = 0;
};

/// The questions asked through the resolver's exchange.
class ResolverCheckHostQuestions : public CheckHostQuestions {
 public:
  resolver::RecordLookup txt(const std::string& name) override { return resolver::find_txt_records(name); }
  resolver::RecordLookup a(const std::string& name) override { return resolver::find_a_records(name); }
  resolver::RecordLookup aaaa(const std::string& name) override {
    return resolver::find_aaaa_records(name);
  }
  resolver::RecordLookup mx(const std::string& name) override { return resolver::find_mx_records(name); }
  resolver::RecordLookup ptr(const resolver::IpAddress& address) override {
    return resolver::find_ptr_records(address);
  }
};

}  // namespace kalvora::spf
