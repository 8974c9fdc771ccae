#pragma once
// The author domain of RFC 7489 3.1 and 6.6.1: the domain of the one
// address in the message's one From field.

#include <string>
#include <string_view>

namespace kalvora::dmarc {

struct FromDomain {
  /// The domain in lower case, without a final dot; "" when `problem` is
  /// set.
  std::string domain;
  /// Why the message has no single author domain ("" when it has one): no
  /// From field, several, no address or several in it, or an address
  /// without a usable domain. DMARC then gives permerror.
  std::string problem;
};

/// The author domain of a raw message (header fields, an empty line, the
/// body; lines end in CR LF or LF). Only the header section is read.
FromDomain from_domain_of(std::string_view message);

/// The author domain of a From field's value (folding allowed).
FromDomain from_domain_of_field(std::string_view value);

}  // namespace kalvora::dmarc
