#pragma once
// The organizational domain of RFC 7489 3.2: the public suffix of a name
// with one more label. The suffixes come from the Public Suffix List that
// the system installs (Debian's publicsuffix package), read through libpsl.

#include <string>
#include <string_view>

namespace kalvora::dmarc {

/// The organizational domain of a lower-case domain name without a final
/// dot; the name itself when it is a public suffix or has one label.
std::string organizational_domain(std::string_view domain);

/// Whether two domains are aligned in relaxed mode (RFC 7489 3.1): their
/// organizational domains are the same, letter case aside.
bool relaxed_aligned(std::string_view a, std::string_view b);

/// Whether two domains are aligned in strict mode: the same name, letter
/// case aside.
bool strict_aligned(std::string_view a, std::string_view b);

}  // namespace kalvora::dmarc
