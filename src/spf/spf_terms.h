#pragma once
// Whether the terms of one SPF record text allow a connecting IPv4 address.
// The answer is a single Boolean: true when an "a", "mx", "ptr", "ip4" or
// "exists" term matches. Mail filters have always relied on two legacy
// rules here: the qualifier of a term ("+", "-", "~", "?") is removed and
// does not change the result, and "all" never matches.

#include <string>
#include <string_view>

#include "kalvora/variant.h"

namespace kalvora::spf {

/// Whether a term of `spfstring` allows `ipnumber`. Terms are taken in
/// order, each once, until one matches; a term that fails or that is not
/// understood never stops the walk. An e-mail address in `domain` (the
/// domain under test) is replaced by its domain in the caller's variable.
bool check_spf_terms(const std::string& spfstring, const std::string& ipnumber,
                     std::string& domain);

/// "a", "a/24", "a:host", "a:host/24": the address is an address of the
/// host (the domain under test by default), or lies in the range of that
/// prefix around one.
bool match_a(std::string_view term, const std::string& ipnumber, const std::string& domain);
/// As match_a, with the addresses of the host's mail exchangers.
bool match_mx(std::string_view term, const std::string& ipnumber, const std::string& domain);
/// "ptr", "ptr:domain": the reverse name of the address, confirmed by its
/// own address records, is the domain or a name under it.
bool match_ptr(std::string_view term, const std::string& ipnumber, const std::string& domain);
/// "ip4:base", "ip4:base/prefix": the address lies in the range (prefix 32
/// without one).
bool match_ip4(std::string_view term, const std::string& ipnumber);
/// "exists:name": the name has at least one address record.
bool match_exists(std::string_view term);
/// Whether a non-empty entry of an address list equals the address, without
/// regard to letter case; false for an empty address.
bool match_address_list(const StringArray& list, std::string_view ipnumber);

}  // namespace kalvora::spf
