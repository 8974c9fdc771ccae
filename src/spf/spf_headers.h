#pragma once
// The trace header fields that record an SPF verdict in the message:
// Received-SPF (RFC 7208 section 9.1) and the spf method of
// Authentication-Results (RFC 8601). The values come from the SMTP session
// and the sender's zone, so all of them are treated as hostile: control
// characters and bytes outside ASCII are replaced, each value is cut to a
// bounded length, and everything is quoted or escaped where the grammar
// needs it, so that no value can end the field or add one.

#include <string>
#include <string_view>
#include <vector>

#include "kalvora/spf_result.h"

namespace kalvora::spf {

/// What the header fields say about one check.
struct HeaderFacts {
  std::string ip;
  /// The reverse path; empty for the HELO identity.
  std::string mail_from;
  std::string helo;
  /// The host that did the check.
  std::string receiver;
};

/// Longest piece of any outside value that goes into a field.
inline constexpr std::size_t max_header_value = 320;

/// "Received-SPF: " and its value, folded with CRLF and a tab between its
/// parts where a line would pass 78 characters; no CRLF at the end.
std::string received_spf_field(const SpfVerdict& verdict, const HeaderFacts& facts);

/// "Authentication-Results: " and its value for the spf method, with
/// smtp.mailfrom (or smtp.helo for the HELO identity); folded as above.
std::string authentication_results_field(const SpfVerdict& verdict, std::string_view authserv_id,
                                         const HeaderFacts& facts);

/// The words of the spf method of Authentication-Results: "spf=" and the
/// result, then smtp.mailfrom (or smtp.helo for the HELO identity).
std::vector<std::string> spf_method(const SpfVerdict& verdict, const HeaderFacts& facts);

/// "Authentication-Results: ", the authserv-id and the words of each
/// method, a ";" between methods; folded as above.
std::string authentication_results_of(std::string_view authserv_id,
                                      const std::vector<std::vector<std::string>>& methods);

/// A pvalue of RFC 8601 for a domain name: as written when it is one, else
/// a quoted-string; made printable and cut first.
std::string domain_pvalue(std::string_view text);

/// A pvalue that is a token of RFC 2045 as written, else a quoted-string;
/// made printable and cut first.
std::string token_pvalue(std::string_view text);

/// The text with every byte outside printable ASCII replaced by "?", cut
/// to `limit` bytes.
std::string printable(std::string_view text, std::size_t limit = max_header_value);

/// A quoted-string of RFC 5322 3.2.4: "\" before every quote and backslash.
std::string quoted(std::string_view printable_text);

}  // namespace kalvora::spf
