#pragma once
// The configuration file shared by kalvora-policyd and kalvora-milter: which
// checks run, which DNS list answers count, what each outcome does, and the
// bounds every decision and every connection runs under.
//
// The file is "key = value" lines; "#" starts a comment line; blank lines
// are ignored. A key the daemons do not know, a value they cannot read or a
// line without "=" is an error that names the line, and the daemon does not
// start with it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/list_answers.h"

namespace kalvora::mta {

/// How the sender's SPF policy is judged: the legacy Boolean verdict
/// (eval_spf), or the seven results of RFC 7208 (check_mail_from).
enum class SpfMode { off, legacy, rfc7208 };

/// How the sender's Caller-ID for E-Mail record is judged.
enum class CallerIdMode { off, legacy };

/// A DNS list and the answers that count as listed (addresses, ranges or
/// networks). Any other answer, among them the 127.255.255.x error answers
/// that list operators send to resolvers they refuse, counts as not listed.
struct DnsList {
  std::string zone;
  std::vector<AnswerPattern> listed_answers;

  /// Whether `answer` (the first address of the list's answer) matches one
  /// of the configured answers.
  bool counts_as_listed(std::string_view answer) const;
};

/// What the MTA is told to do with the message.
enum class ActionKind {
  pass,    ///< no opinion: Postfix DUNNO, milter continue
  accept,  ///< accept, skip the MTA's later checks: Postfix OK, milter accept
  header,  ///< pass, and add the verdict header
  /// The milter only (action_dmarc_quarantine): add the headers and put the
  /// message in the MTA's hold queue (smfi_quarantine).
  hold,
  reject,  ///< permanent refusal with the configured code and text
  defer,   ///< temporary refusal with the configured code and text
};

/// One configured action with its SMTP reply for reject and defer.
struct Action {
  Action() = default;
  explicit Action(ActionKind kind_) : kind(kind_) {}
  Action(ActionKind kind_, int reply_code_, std::string status_code_, std::string text_)
      : kind(kind_), reply_code(reply_code_), status_code(std::move(status_code_)), text(std::move(text_)) {}

  ActionKind kind = ActionKind::pass;
  int reply_code = 0;        ///< 5xx for reject, 4xx for defer
  std::string status_code;   ///< the enhanced status code, e.g. 5.7.1
  std::string text;          ///< printable text of the reply

  friend bool operator==(const Action&, const Action&) = default;
};

/// An IPv4 or IPv6 network: an address and a prefix length.
struct ClientNetwork {
  bool ipv6 = false;
  unsigned char bytes[16] = {};
  unsigned prefix = 0;

  /// Whether the address text lies in the network (an address of the
  /// other family never does).
  bool contains(std::string_view address) const;
};

/// Reads "ADDRESS" or "ADDRESS/PREFIX" of either family.
std::optional<ClientNetwork> parse_network(std::string_view text);

/// Reads an action: "pass", "accept", "header", "reject CODE X.Y.Z TEXT" or
/// "defer CODE X.Y.Z TEXT". Returns nothing when the text is none of these.
std::optional<Action> parse_action(std::string_view text, std::string& error);

/// The outcome of one decision; each has its configured action. The
/// outcomes after `timeout` come from the RFC 7208 results only.
enum class Outcome {
  pass,
  allowlisted,
  blocklisted,
  spf_fail,
  callerid_fail,
  header_spf_fail,
  timeout,
  spf_softfail,
  spf_neutral,
  spf_none,
  spf_temperror,
  spf_permerror,
  /// The milter only: DMARC failed, and the domain's policy (with pct=)
  /// asks to reject or to quarantine the message; DMARC could not be
  /// judged for a DNS failure.
  dmarc_reject,
  dmarc_quarantine,
  dmarc_temperror,
  /// A DNS list question failed where its answer would have decided.
  list_error,
};

/// How many outcomes there are.
inline constexpr int outcome_count = 16;

/// What a DNS list question that failed (a time-out, a failing server: no
/// answer, so neither listed nor unlisted) does to the decision.
struct ListErrorPolicy {
  enum class Mode {
    /// After a block list, go on with the other checks; after an allow list
    /// (whose listing would have skipped them), answer with `action`.
    by_kind,
    /// Go on with the other checks after either list.
    continue_checks,
    /// Answer with `action` after either list.
    act,
  };
  Mode mode = Mode::by_kind;
  Action action{ActionKind::defer, 451, "4.4.3", "DNS list lookup failed, try again later"};

  /// Whether a failed list of this kind ends the decision with `action`.
  bool ends_decision(bool allow_list) const {
    return mode == Mode::act || (mode == Mode::by_kind && allow_list);
  }
};

/// The name of an outcome as it stands in the log and the configuration
/// ("pass", "allowlisted", ...).
std::string_view outcome_name(Outcome outcome);

/// Every setting of the daemons, with the defaults of a fresh install.
struct Config {
  // Checks.
  SpfMode spf = SpfMode::rfc7208;
  std::string spf_default;
  std::string spf_alternative;
  CallerIdMode callerid = CallerIdMode::off;
  std::string callerid_default;
  std::string callerid_alternative;
  /// The milter only: the SPF verdict for the header as received.
  bool header_spf = true;
  std::vector<DnsList> allowlists;
  std::vector<DnsList> blocklists;
  /// The milter only: DKIM verification of each message, and DMARC on
  /// the SPF and DKIM results.
  bool dkim = true;
  bool dmarc = true;
  /// Local policy (RFC 7489 6.7): From domains (each with its subdomains)
  /// and client networks whose DMARC failure is only marked in the
  /// headers, such as mailing lists and forwarders that break DKIM.
  std::vector<std::string> dmarc_local_domains;
  std::vector<ClientNetwork> dmarc_local_networks;

  // Actions per outcome.
  Action on_pass{ActionKind::header};
  Action on_allowlisted{ActionKind::header};
  Action on_blocklisted{ActionKind::reject, 554, "5.7.1", "Client host is listed in a DNS block list"};
  Action on_spf_fail{ActionKind::reject, 550, "5.7.23", "SPF check failed"};
  Action on_callerid_fail{ActionKind::header};
  Action on_header_spf_fail{ActionKind::header};
  Action on_timeout{ActionKind::defer, 451, "4.4.3", "Sender checks timed out, try again later"};
  // The RFC 7208 results beside pass and fail (RFC 7372 codes).
  Action on_spf_softfail{ActionKind::header};
  Action on_spf_neutral{ActionKind::header};
  Action on_spf_none{ActionKind::header};
  Action on_spf_temperror{ActionKind::defer, 451, "4.7.24", "SPF check failed temporarily, try again later"};
  Action on_spf_permerror{ActionKind::header};
  // DMARC ("{domain}" in a reply text names the From domain). A temporary
  // error never rejects or quarantines: its action is pass, accept,
  // header or defer.
  Action on_dmarc_reject{ActionKind::reject, 550, "5.7.1", "Message refused by the DMARC policy of {domain}"};
  Action on_dmarc_quarantine{ActionKind::header};
  Action on_dmarc_temperror{ActionKind::defer, 451, "4.7.1", "DMARC check failed temporarily, try again later"};
  ListErrorPolicy on_list_error;

  // Headers.
  std::string authserv_id = "localhost";
  /// The receiver= of Received-SPF: the mail server's name; "" for the
  /// authserv-id.
  std::string receiver;
  std::string verdict_header = "X-Kalvora-Verdict";
  /// With spf = rfc7208: the milter adds Received-SPF; the policy service,
  /// which adds one header per answer, prepends it in place of the verdict
  /// header.
  bool received_spf = true;

  // The Postfix policy protocol.
  std::string protocol_state = "RCPT";

  // Bounds.
  std::chrono::milliseconds decision_budget{10000};
  std::int32_t dns_timeout_ms = 2000;
  std::uint32_t dns_question_budget = 0;  ///< 0: the library's default
  unsigned workers = 8;
  /// The DNS answers the daemon's threads share, behind each worker's own
  /// answer cache: at most this many (0: nothing shared) and this many
  /// bytes.
  std::size_t shared_cache_entries = 65536;
  std::size_t shared_cache_bytes = 32u << 20;
  unsigned queue_limit = 256;
  unsigned max_connections = 1000;
  /// Connections one client address may hold; 0: half of max_connections.
  unsigned max_connections_per_client = 0;
  /// kalvora-milter: connections the kernel holds for libmilter to accept
  /// (its listen backlog, smfi_setbacklog); 0: libmilter's own, the
  /// system's largest. libmilter serves each connection it accepts on a
  /// thread of its own and offers no bound on how many it serves at once.
  unsigned max_pending_connections = 0;
  std::size_t max_line_bytes = 2048;
  unsigned max_attributes = 100;
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds idle_timeout{300000};

  // Running. Started as root, a daemon opens its socket and then becomes
  // `user` (and `group`, by default that user's own group); "root" keeps it
  // root. A unix socket gets `socket_owner` (by default the user the daemon
  // runs as), `socket_group` and `socket_mode`, so that the MTA's own user
  // may connect; when the default group does not exist the daemon's group
  // stands in. Empty names mean the defaults.
  std::string user = "kalvora";
  std::string group;
  std::string socket_owner;
  std::string socket_group;  ///< empty: "postfix" when it exists
  unsigned socket_mode = 0660;

  /// The action configured for an outcome.
  const Action& action_for(Outcome outcome) const;

  /// The receiver= of Received-SPF in force: `receiver`, else the
  /// authserv-id.
  const std::string& received_spf_receiver() const { return receiver.empty() ? authserv_id : receiver; }
};

/// The result of reading a configuration: the settings, or the errors (one
/// per bad line, each naming its line).
struct ConfigResult {
  Config config;
  std::vector<std::string> errors;
};

/// Reads a configuration text; every key not given keeps its default.
ConfigResult parse_config(std::string_view text);

/// Reads a configuration file; a file that cannot be read is an error.
ConfigResult load_config(const std::string& path);

}  // namespace kalvora::mta
