#pragma once
// kalvora dkim FILE: every DKIM-Signature of one message with its result,
// and an exit status that a script can act on: 0 when every checked
// signature passes, 1 when one does not (or there is none), 9 when a key
// could not be had for now, 2 for a usage error.

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "json_bytes.h"
#include "kalvora/dkim.h"

namespace kalvora::cli {

/// A verification as JSON: {"result": ..., "problem": ..., "signatures":
/// [{"domain", "selector", "identity", "algorithm", "header_b", "result",
/// "reason", "testing", "checked", "unsigned_body_bytes"}]}.
Json dkim_verification_json(const DkimVerification& verification);

/// The exit status of a verification.
int dkim_exit_code(const DkimVerification& verification);

/// The lines of the tool's help for the dkim command.
std::string_view dkim_help_text();

/// Runs the command with the arguments after "dkim"; "-" (or no FILE)
/// reads standard input.
int run_dkim_command(std::span<const std::string> args, bool as_json, std::istream& in,
                     std::ostream& out, std::ostream& err);

}  // namespace kalvora::cli
