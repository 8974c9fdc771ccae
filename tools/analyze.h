#pragma once
// kalvora analyze: what a receiving mail server asks about a message, from
// its raw header: the responsible sender and its domain, the first outside
// address and its reverse name, the SPF and Caller-ID verdicts, the sender
// domain's mail exchangers and the answers of DNS block and allow lists.

#include <iosfwd>
#include <string>
#include <vector>

#include "diagnosis.h"
#include "json_bytes.h"
#include "kalvora/dns_class.h"

namespace kalvora::cli {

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
};

/// One list's answer for the message's first outside address.
struct ListAnswer {
  std::string zone;
  /// The first address of the list entry, "" when not listed.
  std::string answer;
  friend bool operator==(const ListAnswer&, const ListAnswer&) = default;
};

/// What the analysis found for one message.
struct MessageReport {
  std::string source;
  std::string sender;
  std::string sender_domain;
  std::string first_ip;
  std::string reverse_name;
  std::string spf_record;
  bool spf = false;
  std::string cid_record;
  bool caller_id = false;
  bool has_mx = false;
  std::string best_mx;
  std::vector<ListAnswer> block_lists;
  std::vector<ListAnswer> allow_lists;
  /// What went wrong in the exchanges, each with the steps it spoiled.
  std::vector<std::string> problems;
  Outcome outcome = Outcome::answered;
};

/// Analyses one header block (lines ended by CR LF) on the object, whose
/// caches then serve the next message of the run.
MessageReport analyze_header(DNSClass& dns, const std::string& header,
                             const AnalyzeOptions& options);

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
