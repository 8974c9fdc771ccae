#pragma once
// The record grammar of RFC 7208 section 12, read whole before anything is
// evaluated: a record with one term out of place is refused as a whole.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "netutil/ip_address.h"

namespace kalvora::spf {

enum class Qualifier { pass, fail, softfail, neutral };

enum class MechanismKind { all, include, a, mx, ptr, ip4, ip6, exists };

struct Mechanism {
  Qualifier qualifier = Qualifier::pass;
  MechanismKind kind = MechanismKind::all;
  /// The directive as written in the record.
  std::string text;
  /// The domain-spec (a macro string), "" when the mechanism has none.
  std::string domain_spec;
  /// The network of ip4 and ip6.
  netutil::IpAddress network;
  /// Prefix lengths: those of ip4/ip6, or the dual CIDR of a and mx.
  unsigned cidr4 = 32;
  unsigned cidr6 = 128;

  /// Whether evaluating it asks DNS (RFC 7208 4.6.4).
  bool asks_dns() const {
    return kind == MechanismKind::include || kind == MechanismKind::a ||
           kind == MechanismKind::mx || kind == MechanismKind::ptr || kind == MechanismKind::exists;
  }
};

struct SpfRecord {
  std::vector<Mechanism> mechanisms;
  /// The domain-specs of "redirect=" and "exp=", when present.
  std::optional<std::string> redirect;
  std::optional<std::string> explanation;
};

/// A parsed record, or why it is not one.
struct ParsedRecord {
  std::optional<SpfRecord> record;
  std::string problem;
};

/// Whether a TXT record is an SPF version 1 record: "v=spf1" in any letter
/// case, followed by a space or the end (RFC 7208 4.5).
bool is_spf_record(std::string_view text);

/// Whether the text is a domain-spec: a macro string whose end is a dot and
/// a top label (with one more dot allowed) or a macro (RFC 7208 7.1).
bool is_domain_spec(std::string_view text);

/// Reads a whole record (which starts with its version).
ParsedRecord parse_spf_record(std::string_view text);

}  // namespace kalvora::spf
