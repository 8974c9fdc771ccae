#pragma once
// One decision: the checks the configuration names, run in order on one
// worker's DNSClass, each under the decision's time budget.
//
// Order: allow lists (a listed client skips the rest), block lists, the
// sender's SPF policy, its Caller-ID record, and (milter only) the SPF
// verdict for the header as received. The first failing check decides.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.h"
#include "kalvora/dns_class.h"

namespace kalvora::mta {

/// What the MTA knows about the message when it asks.
struct Request {
  std::string client_address;  ///< the connecting address (IPv4, or IPv6 text)
  std::string client_name;     ///< its verified reverse name, if any
  std::string helo;
  std::string sender;          ///< the envelope sender, "" for the null sender
  std::string recipient;
  /// The header as received, lines ended by CR LF and the block by an empty
  /// line; only the milter has it.
  std::string header;
  bool has_header = false;
  /// The body as received (CR LF line ends); only the milter has it, when
  /// DKIM is on. `cut_short` says that the header or the body passed the
  /// milter's bound and was not kept whole.
  std::string body;
  bool has_body = false;
  bool cut_short = false;
};

/// The verdict of one check: "pass", "fail", "none" (nothing to judge),
/// "listed"/"unlisted" for lists, "skipped" when it did not run. With
/// spf = rfc7208, `spf` is one of the seven RFC 7208 results.
struct Decision {
  Outcome outcome = Outcome::pass;
  std::string spf = "skipped";
  /// RFC 7208 only: the failing domain's explanation ("" when it gives
  /// none), the domain that decided, and the header fields the library
  /// built for the verdict: the whole Received-SPF field and the spf method
  /// of Authentication-Results ("spf=RESULT smtp.mailfrom=...").
  std::string spf_explanation;
  std::string spf_domain;
  std::string received_spf_field;
  std::string spf_results_method;
  std::string callerid = "skipped";
  std::string header_spf = "skipped";
  std::string allowlist = "skipped";  ///< the zone that listed the client, or a verdict
  std::string blocklist = "skipped";
  std::string list_answer;            ///< the answer that counted
  std::string header_sender;          ///< the responsible sender of the header
  /// The milter only: the message's DKIM result, its DMARC result with the
  /// disposition its policy asks for and the From domain, and why a DMARC
  /// failure was only marked ("local_policy", "message_cut_short"; "" when
  /// it was not).
  std::string dkim = "skipped";
  std::string dmarc = "skipped";
  std::string dmarc_disposition;
  std::string dmarc_domain;
  std::string dmarc_marked_only;
  /// The dkim and dmarc methods of Authentication-Results, as the library
  /// built them ("dkim=pass header.d=...; dmarc=pass ...").
  std::string message_results_methods;
  /// Why the decision was cut short: "budget" or "queue full".
  std::string cut_short;
  std::chrono::milliseconds elapsed{0};
};

/// A decision that overran its budget inside the library still answers in
/// time: a daemon gives the worker this much beyond the budget, then
/// answers with the time-out action itself and drops the late decision.
constexpr auto decision_grace = std::chrono::milliseconds(200);

/// Runs the configured checks for one request on the calling thread's
/// DNSClass; no step starts after `budget` has run out, and no DNS wait
/// outlasts it.
Decision decide(DNSClass& dns, const Config& config, const Request& request, std::chrono::milliseconds budget);

/// Puts the configuration's DNS time-out and question and time budgets in
/// force for the calling thread's decisions.
void use_decision_settings(const Config& config);

/// The decision for a request made from what the calling thread's caches
/// hold (kalvora/cache_only.h), under the configuration's settings and
/// budget as decide() would make it; nothing, at the first question that
/// needed the network, when the request is to be decided where a DNS wait
/// is allowed. Sends nothing and waits for nothing.
std::optional<Decision> decide_from_caches(DNSClass& dns, const Config& config, const Request& request);

/// The decision for a request that got no decision in time (the budget ran
/// out, or the queue was full).
Decision timed_out(std::string reason, std::chrono::milliseconds elapsed);

/// The checks of a decision for the log: "allow=... block=... spf=...".
std::string checks_summary(const Decision& decision);

/// The body of the verdict header: "outcome; spf=...; ...; client=...;
/// sender=..." with every value made safe for a header.
std::string verdict_header_value(const Decision& decision, const Request& request);

/// The text of a reject or defer reply: the configured text, with each
/// "{explanation}" in it replaced by the domain's SPF explanation (or, when
/// it gives none, a plain sentence naming the result) and each "{domain}"
/// by the message's From domain, printable and bounded to fit one SMTP
/// reply line.
std::string reply_text(const Action& action, const Decision& decision, const Request& request);

/// The methods of an Authentication-Results body on one line, split at
/// the semicolons outside quoted strings and comments: the authserv-id
/// first, then each method with its properties.
std::vector<std::string> results_parts(std::string_view body);

/// The body of the Authentication-Results field (RFC 8601) for the
/// configured authserv-id, its values made safe for a header.
std::string authentication_results_value(const Config& config, const Decision& decision, const Request& request);

}  // namespace kalvora::mta
