#pragma once
// kalvora spf IP SENDER [HELO]: the RFC 7208 verdict for one client, with
// its Received-SPF and Authentication-Results header fields, and an exit
// status per result as spfquery's.

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "json_bytes.h"
#include "kalvora/spf_result.h"

namespace kalvora::cli {

/// The exit status of each result, as libspf2's spfquery gives them.
inline constexpr int kExitSpfNeutral = 1;
inline constexpr int kExitSpfPass = 2;
inline constexpr int kExitSpfFail = 3;
inline constexpr int kExitSpfSoftfail = 4;
inline constexpr int kExitSpfNone = 5;
inline constexpr int kExitSpfTemperror = 6;
inline constexpr int kExitSpfPermerror = 7;
/// A usage error of the spf command, or output that cannot be written: no
/// result's number.
inline constexpr int kExitSpfTrouble = 255;

/// A verdict of check_mail_from as JSON: its result, mechanism, domain,
/// explanation and problem, and both header fields.
Json mail_from_verdict_json(const MailFromVerdict& checked);

/// The lines of the tool's help for the spf command.
std::string_view spf_help_text();

/// Runs the command with the arguments after "spf".
int run_spf_command(std::span<const std::string> args, bool as_json, std::ostream& out,
                    std::ostream& err);

}  // namespace kalvora::cli
