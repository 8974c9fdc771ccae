#pragma once
// The answer of an RFC 7208 check_host() evaluation: one of its seven
// results, the explanation a failing domain gives, and the term that
// decided. The legacy Boolean verdicts (eval_spf and the rest) stay beside
// it unchanged.

#include <cstddef>
#include <string>
#include <string_view>

#include "kalvora/export.h"

namespace kalvora {

/// The results of RFC 7208 section 2.6.
enum class SpfResult { none, neutral, pass, fail, softfail, temperror, permerror };

/// The result's name as RFC 7208 writes it in lower case: "pass", "fail",
/// "softfail", "neutral", "none", "temperror", "permerror".
KALVORA_API std::string_view spf_result_name(SpfResult result);

/// One check_host() verdict.
struct SpfVerdict {
  SpfResult result = SpfResult::none;
  /// For fail only: the domain's own explanation (its "exp=" text with the
  /// macros expanded), or "" when it gives none or it cannot be had.
  std::string explanation;
  /// The directive that matched, as written in the record ("-all",
  /// "ip4:192.0.2.0/24", "include:_spf.example.net"); "" when none matched
  /// (neutral by default, and the results none, temperror and permerror).
  std::string mechanism;
  /// The domain whose record held that directive, or where evaluation
  /// stopped for none, temperror and permerror.
  std::string domain;
  /// For none, temperror and permerror: what went wrong, in a few words.
  std::string problem;
};

/// A verdict of check_mail_from with the two trace header fields that
/// record it in the message, each folded and without a final CRLF.
struct MailFromVerdict {
  SpfVerdict verdict;
  /// Received-SPF (RFC 7208 9.1), with this machine's host name as receiver.
  std::string received_spf;
  /// Authentication-Results (RFC 8601) with the spf method.
  std::string authentication_results;
};

/// Whether the text is a client address as check_host takes it: a dotted
/// quad, or IPv6 in one of the text forms of RFC 4291 2.2.
KALVORA_API bool is_ip_address(std::string_view text);

/// An outside value as the header fields write it: every byte outside
/// printable ASCII replaced by "?", cut to `limit` bytes. Safe to show.
KALVORA_API std::string printable_header_text(std::string_view text, std::size_t limit);

}  // namespace kalvora
