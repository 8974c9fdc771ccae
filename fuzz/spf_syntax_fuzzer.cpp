// Fuzz target for the RFC 7208 record grammar: the whole input is one TXT
// record. A record that parses must hold only mechanisms whose prefix
// lengths fit their family, and a second reading must agree with the first.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "spf/spf_syntax.h"

using kalvora::fuzz::require;
using kalvora::spf::MechanismKind;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  std::string_view record(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  kalvora::spf::ParsedRecord parsed = kalvora::spf::parse_spf_record(record);
  require(parsed.record.has_value() == parsed.problem.empty(), "a problem exactly when refused");
  if (parsed.record) {
    require(kalvora::spf::is_spf_record(record), "only version 1 records parse");
    for (const auto& mechanism : parsed.record->mechanisms) {
      require(mechanism.cidr4 <= 32 && mechanism.cidr6 <= 128, "prefix lengths in range");
      require(!mechanism.text.empty() && record.find(mechanism.text) != std::string_view::npos,
              "a directive's text comes from the record");
      if (mechanism.kind == MechanismKind::ip6) require(mechanism.network.v6, "ip6 holds IPv6");
      if (mechanism.kind == MechanismKind::ip4) require(!mechanism.network.v6, "ip4 holds IPv4");
      if (!mechanism.domain_spec.empty()) {
        require(kalvora::spf::is_domain_spec(mechanism.domain_spec), "domain-specs are checked");
      }
    }
    kalvora::spf::ParsedRecord again = kalvora::spf::parse_spf_record(record);
    require(again.record && again.record->mechanisms.size() == parsed.record->mechanisms.size(),
            "the same reading twice");
  }
  return 0;
}
