#pragma once
// The DNS questions that check_host() asks. The component answers them
// over the resolver's lookups; tests put a scripted zone in their place.

#include <functional>
#include <span>
#include <string>

#include "netutil/ip_address.h"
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
  virtual resolver::RecordLookup ptr(const netutil::IpAddress& address) = 0;
  /// The addresses of each name (aaaa() when `v6`, else a()), handed to
  /// `take` in the order of the names until it returns false. Asked one
  /// after another here; the resolver asks them together.
  virtual void addresses_of_each(std::span<const std::string> names, bool v6,
                                 const std::function<bool(const resolver::RecordLookup&)>& take) {
    for (const std::string& name : names) {
      if (!take(v6 ? aaaa(name) : a(name))) return;
    }
  }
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
  resolver::RecordLookup ptr(const netutil::IpAddress& address) override {
    return resolver::find_ptr_records(address);
  }
  void addresses_of_each(std::span<const std::string> names, bool v6,
                         const std::function<bool(const resolver::RecordLookup&)>& take) override {
    resolver::find_address_records_of_each(names, v6, take);
  }
};

}  // namespace kalvora::spf
