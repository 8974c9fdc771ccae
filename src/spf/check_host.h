#pragma once
// check_host() of RFC 7208 section 4: the seven-result SPF evaluation of a
// client address against the record of a domain, with include and
// redirect, the whole macro language, IPv6 clients, the explanation of a
// failing domain, and the limits that keep a hostile zone from making one
// evaluation expensive: 10 DNS-querying terms in all, 10 exchangers per mx,
// 10 names per ptr, 2 void lookups.

#include <cstdint>
#include <string>

#include "kalvora/spf_result.h"
#include "spf/check_host_questions.h"

namespace kalvora::spf {

inline constexpr int max_dns_terms = 10;
inline constexpr int max_void_lookups = 2;
inline constexpr std::size_t max_mx_names = 10;
inline constexpr std::size_t max_ptr_names = 10;

/// The arguments of check_host() and the values the macros need besides.
struct CheckHostRequest {
  /// The client address, IPv4 or IPv6 text.
  std::string ip;
  /// The domain whose record is evaluated.
  std::string domain;
  /// The sender: local part "@" domain; "postmaster" stands in for a
  /// missing local part.
  std::string sender;
  /// The name given in HELO or EHLO (%{h}).
  std::string helo;
  /// The host doing the check (%{r}); "unknown" when empty.
  std::string receiver;
  /// Seconds since 1970 (%{t}).
  std::uint64_t timestamp = 0;
};

/// The verdict for one request.
SpfVerdict check_host(CheckHostQuestions& questions, const CheckHostRequest& request);

/// The request for the MAIL FROM identity (RFC 7208 2.4), or for the HELO
/// identity when the reverse path is empty: the domain is the sender's (or
/// the HELO name), and the sender is postmaster@HELO for the latter.
CheckHostRequest mail_from_request(const std::string& ip, const std::string& mail_from,
                                   const std::string& helo);

/// Whether a name can be a domain to check: no label longer than 63, no
/// empty label but one trailing dot, at least two labels, at most 253
/// characters (RFC 7208 4.3).
bool is_checkable_domain(const std::string& domain);

}  // namespace kalvora::spf
