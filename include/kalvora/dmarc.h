#pragma once
// The answer of a DMARC check (RFC 7489): whether the domain in a message's
// From field authenticated it through an aligned SPF or DKIM pass, and
// which policy the domain asks a receiver to apply when it did not.

#include <string>
#include <string_view>
#include <vector>

#include "kalvora/export.h"

namespace kalvora {

/// The results of RFC 7489 section 11.2 as Authentication-Results writes
/// them.
enum class DmarcResult { none, pass, fail, temperror, permerror };

/// "none", "pass", "fail", "temperror" or "permerror".
KALVORA_API std::string_view dmarc_result_name(DmarcResult result);

/// The requested handling of a failing message (the p= and sp= tags).
enum class DmarcPolicy { none, quarantine, reject };

/// "none", "quarantine" or "reject".
KALVORA_API std::string_view dmarc_policy_name(DmarcPolicy policy);

/// Identifier alignment mode of the adkim= and aspf= tags.
enum class DmarcAlignment { relaxed, strict };

/// A DMARC record as published, with the defaults of RFC 7489 6.3 in place
/// of tags that are absent or not understood.
struct DmarcRecord {
  DmarcPolicy policy = DmarcPolicy::none;
  /// The sp= tag; equal to `policy` when the record has none.
  DmarcPolicy subdomain_policy = DmarcPolicy::none;
  bool has_subdomain_policy = false;
  DmarcAlignment dkim_alignment = DmarcAlignment::relaxed;
  DmarcAlignment spf_alignment = DmarcAlignment::relaxed;
  /// pct=, 0 to 100.
  int percent = 100;
  /// fo=, the failure reporting options as written ("0" by default).
  std::string failure_options = "0";
  /// rua= and ruf=: the report addresses (reports are not sent).
  std::vector<std::string> aggregate_report_uris;
  std::vector<std::string> failure_report_uris;
};

/// One DMARC verdict for a message.
struct DmarcVerdict {
  DmarcResult result = DmarcResult::none;
  /// The domain of the From field, in lower case ("" when it has none).
  std::string from_domain;
  /// Where the record was found: the From domain or its organizational
  /// domain; "" for none found.
  std::string policy_domain;
  /// The record found (defaults when none was).
  DmarcRecord record;
  /// The policy that applies to the From domain: p=, or sp= for a
  /// subdomain whose record came from its organizational domain; none
  /// when no usable record was found.
  DmarcPolicy policy = DmarcPolicy::none;
  /// What the domain asks for this message: `policy` for a failing
  /// message that pct= selected, the next milder policy for one it did
  /// not (RFC 7489 6.6.4), none for every other result.
  DmarcPolicy disposition = DmarcPolicy::none;
  /// Whether a passing SPF check, a passing DKIM signature, was aligned.
  bool spf_aligned = false;
  bool dkim_aligned = false;
  /// For none, temperror and permerror: what stopped the check, in a few
  /// words.
  std::string problem;
};

}  // namespace kalvora
