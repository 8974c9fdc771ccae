#pragma once
// The dkim and dmarc methods of Authentication-Results (RFC 8601 2.7.1,
// RFC 7489 11.2), beside the spf method of spf/spf_headers.h. The d=, s=,
// b= and the From domain come from the message, the reasons partly from
// it: every one is made printable, cut and quoted where the grammar needs.

#include <string>
#include <vector>

#include "kalvora/dkim.h"
#include "kalvora/dmarc.h"

namespace kalvora::dmarc {

/// One dkim method per signature ("dkim=pass header.d=... header.s=...
/// header.b=...", a reason for any other result), or the one "dkim=none"
/// of a message without signatures.
std::vector<std::vector<std::string>> dkim_methods(const DkimVerification& verification);

/// The dmarc method: "dmarc=" and the result, the policy and disposition
/// as a comment when a record was found, a reason for none, temperror and
/// permerror, and header.from.
std::vector<std::string> dmarc_method(const DmarcVerdict& verdict);

}  // namespace kalvora::dmarc
