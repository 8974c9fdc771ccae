#pragma once
// kalvora analyze: what a receiving mail server asks about a message, from
// its raw header: the responsible sender and its domain, the first outside
// address and its reverse name, the SPF and Caller-ID verdicts, the sender
// domain's mail exchangers and the answers of DNS block and allow lists.

#include <chrono>
#include <cstddef>
#include <deque>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnosis.h"
#include "json_bytes.h"
#include "kalvora/dns_class.h"

namespace kalvora::cli {

/// The time one message may take unless --message-budget says otherwise:
/// long enough for a slow zone, short enough for a person at a shell.
inline constexpr std::chrono::milliseconds default_message_budget{15000};

struct AnalyzeOptions {
  bool json = false;
  std::string default_spf;
  std::string alt_spf;
  std::string default_cid;
  std::string alt_cid;
  /// The zones asked with lookup_rbl and lookup_rwl, in the order given.
  std::vector<std::string> block_lists;
  std::vector<std::string> allow_lists;
  /// The files to read; "-" is standard input, and so is an empty list.
  std::vector<std::string> inputs;
  /// No question of one message is sent after this much time, and no wait
  /// lasts beyond it.
  std::chrono::milliseconds message_budget = default_message_budget;
  /// Also give RFC 7208's check_host verdict beside the legacy SPF one.
  bool rfc = false;
};

/// One list's answer for the message's first outside address.
struct ListAnswer {
  std::string zone;
  /// The first address of the list entry, "" when not listed.
  std::string answer;
  friend bool operator==(const ListAnswer&, const ListAnswer&) = default;
};

/// What an SPF or Caller-ID verdict of a report stands for. The library
/// gives a Boolean that is True for several of these; the report says which.
enum class Verdict {
  /// A policy was evaluated and allows the address.
  accept,
  /// A policy was evaluated and allows the address nowhere.
  reject,
  /// The sender domain publishes no record, and no default was given.
  no_record,
  /// Not evaluated: the message names no sender.
  no_sender,
  /// Not evaluated: the message holds no outside address.
  no_address,
  /// Not evaluated (RFC 7208 only): the message holds no Return-Path field
  /// with a readable reverse path, so its MAIL FROM is not known.
  no_return_path,
  /// A question of the evaluation got no reply (or could not be sent).
  no_reply,
  /// A server could not answer a question of the evaluation.
  server_failure,
  /// The evaluation's question budget ran out before it was done.
  question_budget_exhausted,
  /// The message's time budget ran out before the evaluation was done.
  time_budget_exhausted,
};

/// The JSON token of a verdict ("accept", "no_record", ...).
std::string_view verdict_token(Verdict verdict);

/// The words of a verdict in the report for people; `record_kind` is "SPF"
/// or "Caller-ID".
std::string verdict_words(Verdict verdict, std::string_view record_kind);

/// The RFC 7208 verdict of a message (analyze --rfc): check_host as the
/// receiving server asked it at MAIL FROM, for the reverse path of the
/// Return-Path field and the first outside address.
struct RfcSpfReport {
  /// Whether --rfc asked for it; nothing else is set otherwise.
  bool asked = false;
  /// Evaluated only for a message with a Return-Path and an outside
  /// address; otherwise `not_evaluated` says which is missing.
  bool evaluated = false;
  Verdict not_evaluated = Verdict::no_return_path;
  /// The reverse path checked; "" for the null sender, whose check is the
  /// HELO identity (postmaster@ the HELO name).
  std::string mail_from;
  /// The HELO name given to the check (see helo_of_hop).
  std::string helo;
  /// The verdict with the header fields it would add.
  MailFromVerdict checked;
};

/// The DKIM signatures and the DMARC verdict of a message, as
/// check_message gives them for the first outside address, the envelope
/// sender of the Return-Path (else the responsible sender) and the HELO
/// name of helo_of_hop.
struct MessageChecksReport {
  /// Evaluated only for a message with an outside address; otherwise
  /// `not_evaluated` says so.
  bool evaluated = false;
  Verdict not_evaluated = Verdict::no_address;
  /// Whether the body was read whole: the signatures are checked only
  /// then, and DMARC rests on SPF alone otherwise.
  bool body_read = false;
  MessageAuthentication checked;
};

/// The HELO name a Received field's value records for its client: Exim's
/// "helo=NAME" in the comment of the from-part ("from [IP] (helo=NAME)",
/// "from rdns ([IP] helo=NAME)"), else the name after "from". "" when the
/// value does not begin with "from", or when the name holds bytes outside
/// printable ASCII or is longer than 255 bytes. A name ends at a blank,
/// "(", ")" or ";".
std::string helo_of_received(std::string_view value);

/// The HELO name of the hop that handed the message on from
/// `client_address`: that of the first Received field of the header that
/// holds the address (between word boundaries), "" when none does. A
/// content filter's hop from localhost above it is passed over.
std::string helo_of_hop(const std::string& header, const std::string& client_address);

/// The reverse path of the message's first Return-Path field: the address
/// between its angle brackets ("" for the null sender "<>"), or its whole
/// text without blanks around it; nothing without the field, or when its
/// path is longer than 254 bytes or holds blanks or bytes outside
/// printable ASCII.
std::optional<std::string> envelope_sender_of(const std::string& header);

/// What one step of a message's analysis met.
struct StepRecord {
  std::vector<std::string> problems;
  Outcome outcome = Outcome::answered;
  /// Questions not asked for a spent budget or the message's deadline.
  std::uint64_t questions_cut = 0;
  /// The questions were cut because time ran out: the message's own time
  /// budget or the evaluation's.
  bool time_spent = false;
};

/// The step's record from the diagnosis of its exchanges. Questions cut
/// once the message's time budget is spent are named as cut by it, not by
/// the evaluation's question budget.
StepRecord step_record(const Diagnosis& diagnosis, bool message_time_spent,
                       std::chrono::milliseconds message_budget);

/// What an evaluation's Boolean stands for, from what its step met;
/// `without_policy` when the domain has no record and no default was given.
Verdict verdict_of(bool allowed, const StepRecord& step, bool without_policy);

/// What the analysis found for one message.
struct MessageReport {
  std::string source;
  /// The message's number within its file, from 1; an mbox file holds
  /// several.
  std::size_t message_number = 1;
  bool from_mbox = false;
  std::string sender;
  /// The field the sender came from ("From:", "Sender:", ...), "" when no
  /// sender field held an address and the first address of the whole header
  /// stood in.
  std::string sender_field;
  std::string sender_domain;
  std::string first_ip;
  std::string reverse_name;
  std::string spf_record;
  bool spf = false;
  Verdict spf_verdict = Verdict::no_sender;
  std::string cid_record;
  bool caller_id = false;
  Verdict cid_verdict = Verdict::no_sender;
  bool has_mx = false;
  std::string best_mx;
  std::vector<ListAnswer> block_lists;
  std::vector<ListAnswer> allow_lists;
  RfcSpfReport rfc;
  MessageChecksReport message_checks;
  /// What went wrong in the exchanges, each with the steps it spoiled.
  std::vector<std::string> problems;
  Outcome outcome = Outcome::answered;
};

/// What the questions of earlier messages of the run went through. The
/// object answers a repeated question from its caches without asking, so
/// the problem that spoiled the first answer would be lost with the
/// exchange; this memory keeps it with the question, for a bounded number of
/// recent questions.
class AnswerMemory {
 public:
  /// What one step of an earlier message met, with the budget that cut
  /// it short, so that a replayed step gives the same verdict.
  using Seen = StepRecord;

  /// The questions remembered at most; older ones are forgotten first. The
  /// object's own caches hold far fewer answers than this.
  static constexpr std::size_t capacity = 4096;

  /// What the question met before, or nullptr.
  const Seen* find(const std::string& question) const;
  /// Remembers what the question met now.
  void remember(const std::string& question, Seen seen);

 private:
  std::map<std::string, Seen> seen_;
  std::deque<std::string> order_;
};

/// Analyses one header block (lines ended by CR LF) on the object, whose
/// caches then serve the next message of the run. A message's report does
/// not depend on the messages before it: what has no sender or no address
/// is not evaluated, and the problems of answers from the caches come from
/// `memory`. With the message's whole `body`, its DKIM signatures are
/// checked too.
MessageReport analyze_header(DNSClass& dns, const std::string& header,
                             const AnalyzeOptions& options, AnswerMemory& memory,
                             const std::string* body = nullptr);

/// The report for people: one "name  value" line per finding.
std::string render_report(const MessageReport& report);

/// The report as one JSON object.
Json report_to_json(const MessageReport& report);

/// Reads and analyses every input with one object, writing each report as
/// soon as it is made. An input that cannot be read is reported on `err` and
/// the others are still analysed.
Outcome run_analyze(const AnalyzeOptions& options, std::istream& standard_input, std::ostream& out,
                    std::ostream& err);

}  // namespace kalvora::cli
