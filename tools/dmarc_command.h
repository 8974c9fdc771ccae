#pragma once
// kalvora dmarc FILE --client-ip IP --mail-from ADDR --helo NAME: the DMARC
// verdict of one message as the receiving server of that SMTP session would
// reach it, with its policy, and the SPF and DKIM results beneath. Exit
// status: 0 pass, 1 any other result, 9 a temporary error (a DNS failure:
// try again later), 2 a usage error.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "json_bytes.h"
#include "kalvora/message_authentication.h"

namespace kalvora::cli {

/// A DMARC verdict as JSON: {"result", "policy", "disposition",
/// "from_domain", "policy_domain", "problem", "spf_aligned",
/// "dkim_aligned"}.
Json dmarc_verdict_json(const DmarcVerdict& dmarc);

/// Each DKIM signature as JSON: [{"domain", "selector", "result",
/// "reason"}].
Json dkim_signatures_json(const DkimVerification& dkim);

/// The verdicts as JSON: the DMARC verdict's members and {"result", "policy", "disposition", "from_domain",
/// "policy_domain", "problem", "spf": {...}, "dkim": [...],
/// "authentication_results"}.
Json message_authentication_json(const MessageAuthentication& checked);

/// The exit status of a DMARC verdict.
int dmarc_exit_code(DmarcResult result);

/// The lines of the tool's help for the dmarc command.
std::string_view dmarc_help_text();

/// Runs the command with the arguments after "dmarc"; FILE "-" reads
/// standard input.
int run_dmarc_command(std::span<const std::string> args, bool as_json, std::istream& in,
                      std::ostream& out, std::ostream& err);

}  // namespace kalvora::cli
