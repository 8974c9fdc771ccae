#include "analyze.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <utility>

#include "dmarc_command.h"
#include "input_limits.h"
#include "kalvora/budget.h"
#include "output.h"
#include "spf_command.h"
#include "tool_text.h"

namespace kalvora::cli {
namespace {

// The fields get_responsible_sender tries, in its order.
constexpr std::array<std::string_view, 6> sender_field_names = {
    "From:", "Sender:", "Return-Path:", "from:", "sender:", "return-path:"};

// The problems of one message: each message once, with the steps it came
// up in, in the order met.
class StepProblems {
 public:
  // The outcome is noted even for a step without problem texts. A text met in two steps gives one
  // line: the problem "P" in the steps SPF and Caller-ID becomes "SPF, Caller-ID: P".
  void record(std::string_view step, const StepRecord& step_record) {
    status_.note(step_record.outcome);
    for (const std::string& problem : step_record.problems) {
      // A linear search in a vector, because lines() must give the problems in the order they were
      // first met, which a sorted map would lose.
      auto known = std::find_if(found_.begin(), found_.end(),
                                [&](const auto& entry) { return entry.first == problem; });
      if (known == found_.end()) {
        found_.emplace_back(problem, std::string(step));
      } else {
        known->second += ", " + std::string(step);
      }
    }
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    for (const auto& [problem, steps] : found_) lines.push_back(steps + ": " + problem);
    return lines;
  }

  Outcome outcome() const { return status_.worst(); }

 private:
  std::vector<std::pair<std::string, std::string>> found_;
  RunStatus status_;
};

// One message's analysis: its time budget, the problems of its steps and the
// memory of the run they are checked against.
class MessageAnalysis {
 public:
  MessageAnalysis(const AnalyzeOptions& options, AnswerMemory& memory)
      : options_(options), memory_(memory), deadline_(options.message_budget) {}

  // Runs one step, `question` naming what it asks, and records what its
  // exchanges met; an answer that came from a cache gets what the same
  // question met earlier in the run.
  template <typename Ask>
  auto watched(std::string_view step, const std::string& question, Ask&& ask) {
    // The watch is opened before the call and finished straight after it, so that the diagnosis
    // belongs to this step alone.
    ExchangeWatch watch;
    auto value = std::forward<Ask>(ask)();
    Diagnosis diagnosis = watch.finish();
    StepRecord now = step_record(diagnosis, time_is_up(), options_.message_budget);
    // The step is part of the key, so the same question in two steps keeps two records. The zero
    // byte marks where the step ends and the question begins; it is added as a char, since a
    // string literal holding it would append nothing.
    std::string key = std::string(step) + '\0' + question;
    const AnswerMemory::Seen* earlier = memory_.find(key);
    // No question sent and no problem met is taken as an answer from a cache. If the same question
    // got no reply for an earlier message, that record is replayed, and the verdict is again
    // no_reply instead of no_record. Without an earlier record the present one is stored. A replay
    // does not store anything, so the first record stays as it was.
    bool from_cache = now.problems.empty() && diagnosis.questions_sent == 0;
    if (from_cache && earlier != nullptr) {
      now = *earlier;
    } else {
      memory_.remember(key, now);
    }
    last_ = now;
    problems_.record(step, now);
    return value;
  }

  // What the last step met.
  const StepRecord& last() const { return last_; }

  StepProblems& problems() { return problems_; }

 private:
  bool time_is_up() const { return deadline_.passed(); }

  const AnalyzeOptions& options_;
  AnswerMemory& memory_;
  QuestionDeadline deadline_;
  StepProblems problems_;
  // The record after any replay, not the raw one of the exchange; verdict_of must see the replayed
  // trouble too.
  StepRecord last_;
};

// Whether the named field's own text (with its folded lines) holds the
// address, as against a later line that get_headermail's search reached.
bool field_holds(const std::string& header, std::string_view name, const std::string& address) {
  // The search is case-sensitive, which is why sender_field_names lists two spellings of each
  // field.
  std::size_t start = header.find(name);
  if (start == std::string::npos) return false;
  std::size_t end = header.find("\r\n", start);
  while (end != std::string::npos && end + 2 < header.size() &&
         (header[end + 2] == ' ' || header[end + 2] == '\t'))
    end = header.find("\r\n", end + 2);
  // Without a closing line break, end is npos and the length becomes huge; substr then cuts it to
  // the rest of the header.
  std::string_view field = std::string_view(header).substr(start, end - start);
  return field.find(address) != std::string_view::npos;
}

// The first of the sender fields whose own text holds the sender, "" when
// none does: get_responsible_sender's search then ran on past the fields
// into the rest of the header (a recipient, a Message-ID).
std::string sender_field_of(const std::string& header, const std::string& sender) {
  // An empty text is found in any string, so without this test the first field present would be
  // named as the source of a sender that does not exist.
  if (sender.empty()) return {};
  for (std::string_view name : sender_field_names) {
    if (field_holds(header, name, sender)) return std::string(name);
  }
  return {};
}

// Gives one entry per zone in the order of the options, even with no address, when nothing is
// asked and the answers stay empty. The zone is part of the step's name, so a problem names the
// list it came from and each list has its own record in the memory.
std::vector<ListAnswer> ask_lists(const std::vector<std::string>& zones, const std::string& address,
                                  bool allow_list, MessageAnalysis& analysis, DNSClass& dns) {
  std::vector<ListAnswer> answers;
  for (const std::string& zone : zones) {
    std::string answer;
    if (!address.empty()) {
      std::string host = address;  // the lookup may write into it
      answer = analysis.watched((allow_list ? "allow list " : "block list ") + zone, address, [&] {
        return allow_list ? dns.lookup_rwl(host, zone) : dns.lookup_rbl(host, zone);
      });
    }
    answers.push_back({zone, answer});
  }
  return answers;
}

// The value of the header field that begins at `start`, its folded lines
// joined.
std::string unfolded_field(std::string_view header, std::size_t start) {
  // Only the line breaks are dropped; the blank that starts a continuation line stays. "Received:
  // from a\r\n\tby b" becomes "Received: from a\tby b", with the field's name still in front for
  // the caller to remove.
  std::string value;
  while (start < header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    value += line;
    // When the last line has no line feed, end is the header's size, so start passes it and the
    // test below leaves the loop before header[start] is read.
    start = end + 1;
    if (start >= header.size() || (header[start] != ' ' && header[start] != '\t')) break;
  }
  return value;
}

// The values of the fields called `name` (with its colon, in any letter
// case), in header order, their folded lines joined; the header ends at
// its first empty line.
std::vector<std::string> field_values(std::string_view header, std::string_view name) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (start < header.size()) {
    std::size_t end = header.find('\n', start);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(start, end - start);
    if (line.empty() || line == "\r") break;
    if (line.size() >= name.size() &&
        equal_ignoring_ascii_case(line.substr(0, name.size()), name))
      values.push_back(unfolded_field(header, start).substr(name.size()));
    start = end + 1;
  }
  return values;
}

bool is_word_byte(char c) {
  auto byte = static_cast<unsigned char>(c);
  return std::isalnum(byte) != 0 || c == '_';
}

// Whether the text holds the address as find_first_ip finds one: between
// word boundaries, so that 203.0.113.9 is not found in 203.0.113.90.
bool holds_address(std::string_view text, std::string_view address) {
  if (address.empty()) return false;
  for (std::size_t at = text.find(address); at != std::string_view::npos;
       at = text.find(address, at + 1)) {
    std::size_t after = at + address.size();
    if ((at == 0 || !is_word_byte(text[at - 1])) &&
        (after == text.size() || !is_word_byte(text[after])))
      return true;
  }
  return false;
}

// The lower bound leaves out the space as well. Bytes from 0x80 up fail whether char is signed
// (negative, below the lower bound) or unsigned (above the upper one). An empty text passes, so
// the caller tests for that itself.
bool printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Text from a message shown to a person: control bytes could move the
// cursor or rewrite the terminal's title, so they are written as \xNN.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Without the cast, a byte such as 0xc3 would be negative where char is signed and be escaped
    // as a control byte. As it is, bytes from 0x80 up pass unchanged, so UTF-8 text stays
    // readable.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      // Room for the backslash, the x, two hex digits and the closing zero: the byte 0x1b is
      // written as \x1b.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string shown_or(std::string_view text, std::string_view when_empty) {
  return text.empty() ? std::string(when_empty) : shown(text);
}

std::string report_line(std::string_view name, std::string_view value) {
  std::string line = "  " + std::string(name);
  constexpr std::size_t value_column = 20;
  // Values start at column 20: "sender" with its indent takes 8 characters and gets 12 spaces. A
  // name that reaches the column still gets one space, so name and value do not run together.
  line.append(line.size() < value_column ? value_column - line.size() : 1, ' ');
  return line + std::string(value) + "\n";
}

std::string list_value(const ListAnswer& answer, bool address_known) {
  if (!address_known) return "not asked (no outside address)";
  return answer.answer.empty() ? "not listed" : "listed (" + shown(answer.answer) + ")";
}

std::string sender_value(const MessageReport& report) {
  if (report.sender.empty()) return "(none found)";
  std::string value = shown(report.sender);
  if (report.sender_field.empty())
    value += " (in no sender field: the first address of the header)";
  return value;
}

// An empty answer stands both for an address that is not listed and for a list that was not asked;
// an empty first_ip in the enclosing report marks the second case.
Json lists_to_json(const std::vector<ListAnswer>& answers) {
  Json listed = Json::array();
  for (const ListAnswer& answer : answers) {
    Json entry = Json::object();
    entry["zone"] = bytes_to_json(answer.zone);
    entry["answer"] = bytes_to_json(answer.answer);
    listed.push_back(std::move(entry));
  }
  return listed;
}

std::string input_name(const std::string& input) {
  return input == "-" ? std::string("standard input") : input;
}

std::string message_name(const MessageReport& report) {
  std::string name = input_name(report.source);
  if (report.from_mbox) name += ", message " + std::to_string(report.message_number);
  return name;
}

// The length is tested first, since a header that is too long has no system error to show. An
// error number of 0 means that no reason is known, and strerror is left out.
std::string read_problem(const HeaderBlock& block) {
  if (block.too_long)
    return "the header is longer than " + std::to_string(max_header_bytes) + " bytes";
  std::string problem = "cannot read it";
  if (block.error_number != 0) problem += std::string(": ") + std::strerror(block.error_number);
  return problem;
}

// A header field as one line for people: each fold (CRLF and a blank)
// becomes one space, other control bytes are shown.
std::string field_shown(std::string field) {
  replace_all(field, "\r\n\t", " ");
  replace_all(field, "\r\n ", " ");
  return shown(field);
}

std::string rfc_value(const RfcSpfReport& rfc) {
  if (!rfc.evaluated) return verdict_words(rfc.not_evaluated, "SPF");
  return std::string(spf_result_name(rfc.checked.verdict.result));
}

std::string rfc_lines(const RfcSpfReport& rfc) {
  std::string text = report_line("RFC 7208 SPF", rfc_value(rfc));
  if (!rfc.evaluated) return text;
  text += report_line("  MAIL FROM", "<" + shown(rfc.mail_from) + ">");
  text += report_line("  HELO", shown_or(rfc.helo, "(none)"));
  if (!rfc.checked.verdict.mechanism.empty())
    text += report_line("  decided by", shown(rfc.checked.verdict.mechanism) + " in " +
                                            shown_or(rfc.checked.verdict.domain, "(no domain)"));
  if (!rfc.checked.verdict.explanation.empty())
    text += report_line("  explanation", shown(rfc.checked.verdict.explanation));
  if (!rfc.checked.verdict.problem.empty()) {
    std::string where = rfc.checked.verdict.domain.empty() ? "" : " (" + shown(rfc.checked.verdict.domain) + ")";
    text += report_line("  problem", shown(rfc.checked.verdict.problem) + where);
  }
  text += report_line("  adds", field_shown(rfc.checked.received_spf));
  text += report_line("  adds", field_shown(rfc.checked.authentication_results));
  return text;
}

Json rfc_to_json(const RfcSpfReport& rfc) {
  Json object = mail_from_verdict_json(rfc.checked);
  if (!rfc.evaluated) object["result"] = std::string(verdict_token(rfc.not_evaluated));
  object["mail_from"] = bytes_to_json(rfc.mail_from);
  object["helo"] = bytes_to_json(rfc.helo);
  return object;
}

// check_host as the receiving server asked it at MAIL FROM: for the
// reverse path its Return-Path field recorded (the null sender as the HELO
// identity), the first outside address and the HELO name of the Received
// hop that holds that address; and the fields it would add. The legacy
// verdict beside it keeps the responsible sender.
RfcSpfReport rfc_check(DNSClass& dns, const std::string& header, const MessageReport& report,
                       MessageAnalysis& analysis) {
  RfcSpfReport rfc;
  rfc.asked = true;
  std::optional<std::string> mail_from = envelope_sender_of(header);
  if (!mail_from || report.first_ip.empty()) {
    rfc.not_evaluated = !mail_from ? Verdict::no_return_path : Verdict::no_address;
    return rfc;
  }
  rfc.evaluated = true;
  rfc.mail_from = *mail_from;
  rfc.helo = helo_of_hop(header, report.first_ip);
  rfc.checked = analysis.watched(
      "RFC 7208 SPF", rfc.mail_from + '\0' + report.first_ip + '\0' + rfc.helo, [&] {
        return dns.check_mail_from_with_fields(report.first_ip, rfc.mail_from, rfc.helo, "");
      });
  return rfc;
}

}  // namespace

std::string helo_of_received(std::string_view value) {
  std::vector<std::string_view> from_part = words(value, " \t");
  if (from_part.size() < 2 || !equal_ignoring_ascii_case(from_part[0], "from")) return {};
  std::string_view name = from_part[1];
  // Exim writes the HELO name into the comment of the from-part when it
  // differs from the name it found: "from [IP] (helo=NAME)" or
  // "from rdns ([IP] helo=NAME)".
  constexpr std::string_view helo_key = "helo=";
  for (std::size_t i = 1; i < from_part.size() && !equal_ignoring_ascii_case(from_part[i], "by");
       ++i) {
    std::string_view word = from_part[i];
    std::size_t key = word.front() == '(' ? 1 : 0;
    if (word.size() > key + helo_key.size() &&
        equal_ignoring_ascii_case(word.substr(key, helo_key.size()), helo_key)) {
      name = word.substr(key + helo_key.size());
      break;
    }
  }
  name = name.substr(0, name.find_first_of("();"));
  if (name.empty() || name.size() > 255 || !printable_ascii(name)) return {};
  return std::string(name);
}

std::string helo_of_hop(const std::string& header, const std::string& client_address) {
  for (const std::string& value : field_values(header, "Received:")) {
    if (holds_address(value, client_address)) return helo_of_received(value);
  }
  return {};
}

std::optional<std::string> envelope_sender_of(const std::string& header) {
  std::vector<std::string> values = field_values(header, "Return-Path:");
  if (values.empty()) return std::nullopt;
  std::string_view path = values.front();
  std::size_t first = path.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  path = path.substr(first, path.find_last_not_of(" \t") + 1 - first);
  if (path.front() == '<') {
    std::size_t close = path.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    path = path.substr(1, close - 1);
  }
  // RFC 5321 4.5.3.1.3: a path is at most 256 octets, brackets included.
  constexpr std::size_t longest_path = 254;
  if (path.size() > longest_path || !printable_ascii(path)) return std::nullopt;
  return std::string(path);
}

StepRecord step_record(const Diagnosis& diagnosis, bool message_time_spent,
                       std::chrono::milliseconds message_budget) {
  StepRecord record{diagnosis.problems, diagnosis.outcome, diagnosis.questions_cut,
                    diagnosis.time_ran_out};
  // A question refused after the message's own deadline was cut by the
  // time budget, not by the evaluation's question budget; the budget's line
  // is the last of the diagnosis.
  if (record.questions_cut > 0 && message_time_spent && !record.problems.empty()) {
    record.time_spent = true;
    record.problems.back() = "cut short by the message's time budget of " +
                             std::to_string(message_budget.count()) + " ms (" +
                             std::to_string(record.questions_cut) + " not asked)";
  }
  return record;
}

// The order matters. A lookup that was cut or got no reply also leaves the record empty, so
// without_policy may be true as well; testing it earlier would report "no record" for a domain
// whose record was never seen. The Boolean counts last, once the answers are known to be complete
// and a policy exists.
Verdict verdict_of(bool allowed, const StepRecord& step, bool without_policy) {
  if (step.questions_cut > 0)
    return step.time_spent ? Verdict::time_budget_exhausted : Verdict::question_budget_exhausted;
  if (step.outcome == Outcome::no_reply) return Verdict::no_reply;
  if (step.outcome == Outcome::failed) return Verdict::server_failure;
  if (without_policy) return Verdict::no_record;
  return allowed ? Verdict::accept : Verdict::reject;
}

namespace {

// Each verdict's token in the JSON report and its words in the text report,
// side by side; the words of no_record name the kind of record, and are
// made by verdict_words.
struct VerdictNames {
  std::string_view token;
  std::string_view words;
};

VerdictNames names_of(Verdict verdict) {
  switch (verdict) {
    case Verdict::accept: return {"accept", "accept"};
    case Verdict::reject: return {"reject", "reject"};
    case Verdict::no_record: return {"no_record", ""};
    case Verdict::no_sender: return {"no_sender", "not evaluated: no sender"};
    case Verdict::no_address: return {"no_address", "not evaluated: no outside address"};
    case Verdict::no_return_path: return {"no_return_path", "not evaluated: no Return-Path"};
    case Verdict::no_reply: return {"no_reply", "unknown: no reply"};
    case Verdict::server_failure: return {"server_failure", "unknown: server failure"};
    case Verdict::question_budget_exhausted:
      return {"question_budget_exhausted", "unknown: question budget exhausted"};
    case Verdict::time_budget_exhausted:
      return {"time_budget_exhausted", "unknown: time budget exhausted"};
  }
  return {"no_reply", "unknown"};
}

// DKIM and DMARC for the message as the receiving server of its first
// outside hop would check it.
MessageChecksReport message_checks(DNSClass& dns, const std::string& header, const std::string* body,
                                   const MessageReport& report, MessageAnalysis& analysis) {
  MessageChecksReport checks;
  if (report.first_ip.empty()) return checks;
  checks.evaluated = true;
  checks.body_read = body != nullptr;
  MessageCheckOptions options;
  options.dkim = checks.body_read;
  // The envelope as the --rfc check reads it; without a Return-Path the
  // responsible sender stands in for MAIL FROM.
  const std::string mail_from = envelope_sender_of(header).value_or(report.sender);
  const std::string helo = helo_of_hop(header, report.first_ip);
  const std::string message = header + (body != nullptr ? *body : std::string());
  checks.checked = analysis.watched(
      "DKIM and DMARC", mail_from + '\0' + report.first_ip + '\0' + std::to_string(std::hash<std::string>{}(message)),
      [&] { return dns.check_message(message, report.first_ip, mail_from, helo, options); });
  return checks;
}

std::string message_check_lines(const MessageChecksReport& checks) {
  if (!checks.evaluated) {
    return report_line("DKIM", verdict_words(checks.not_evaluated, "DKIM")) +
           report_line("DMARC", verdict_words(checks.not_evaluated, "DMARC"));
  }
  std::string text;
  const MessageAuthentication& checked = checks.checked;
  if (!checks.body_read) {
    text += report_line("DKIM", "not checked (the body was not read whole)");
  } else if (checked.dkim.signatures.empty()) {
    text += report_line("DKIM", "none");
  }
  for (const DkimSignatureResult& signature : checked.dkim.signatures) {
    std::string value = std::string(dkim_result_name(signature.result)) + " d=" + shown(signature.domain) +
                        " s=" + shown(signature.selector);
    if (signature.result != DkimResult::pass && !signature.reason.empty()) value += " (" + shown(signature.reason) + ")";
    text += report_line("DKIM", value);
  }
  const DmarcVerdict& dmarc = checked.dmarc;
  std::string value = std::string(dmarc_result_name(dmarc.result));
  if (!dmarc.from_domain.empty()) value += " for " + shown(dmarc.from_domain);
  if (dmarc.result == DmarcResult::pass || dmarc.result == DmarcResult::fail) {
    value += " (policy " + std::string(dmarc_policy_name(dmarc.policy)) + ", disposition " +
             std::string(dmarc_policy_name(dmarc.disposition)) + ")";
  } else if (!dmarc.problem.empty()) {
    value += " (" + shown(dmarc.problem) + ")";
  }
  return text + report_line("DMARC", value);
}

// The DMARC verdict; the header field it would add is left out, as it
// names this machine.
Json dmarc_report_json(const MessageChecksReport& checks) {
  if (!checks.evaluated) {
    Json object = Json::object();
    object["result"] = std::string(verdict_token(checks.not_evaluated));
    return object;
  }
  Json object = dmarc_verdict_json(checks.checked.dmarc);
  object["spf"] = std::string(spf_result_name(checks.checked.spf.result));
  object["body_read"] = checks.body_read;
  return object;
}

}  // namespace

std::string_view verdict_token(Verdict verdict) { return names_of(verdict).token; }

std::string verdict_words(Verdict verdict, std::string_view record_kind) {
  if (verdict == Verdict::no_record) return "no " + std::string(record_kind) + " record";
  return std::string(names_of(verdict).words);
}

// The pointer leads into the map and holds until its entry is erased; remember may overwrite or
// erase that entry, so a caller copies what it needs first.
const AnswerMemory::Seen* AnswerMemory::find(const std::string& question) const {
  auto found = seen_.find(question);
  return found == seen_.end() ? nullptr : &found->second;
}

void AnswerMemory::remember(const std::string& question, Seen seen) {
  auto [entry, inserted] = seen_.insert_or_assign(question, std::move(seen));
  // A known question gets its new record but keeps its place in the queue. Its key must not be
  // queued twice, or the first copy to leave would erase a record that the second still stands
  // for.
  if (!inserted) return;
  order_.push_back(entry->first);
  // The 4097th distinct question pushes out the one first remembered earliest. The map entry goes
  // before the queue's front, which is the key needed to find it.
  if (order_.size() > capacity) {
    seen_.erase(order_.front());
    order_.pop_front();
  }
}

MessageReport analyze_header(DNSClass& dns, const std::string& header,
                             const AnalyzeOptions& options, AnswerMemory& memory,
                             const std::string* body) {
  MessageReport report;
  MessageAnalysis analysis(options, memory);
  report.sender = dns.get_responsible_sender(header);
  report.sender_field = sender_field_of(header, report.sender);
  report.sender_domain = domain_of_sender(report.sender);
  report.first_ip = dns.find_first_ip(header);
  if (!report.first_ip.empty())
    report.reverse_name = analysis.watched("reverse name", report.first_ip,
                                           [&] { return dns.PTR_Query(report.first_ip); });
  // Without a sender or an address the library's verdict is True, or on a
  // fresh object the memo's False: nothing to evaluate, so nothing is asked.
  bool evaluable = !report.sender.empty() && !report.first_ip.empty();
  Verdict not_evaluated = report.sender.empty() ? Verdict::no_sender : Verdict::no_address;
  report.spf = report.caller_id = true;
  report.spf_verdict = report.cid_verdict = not_evaluated;
  // The record is asked first with the argument eval_spf passes, so that the
  // verdict's own question is answered from the object's memo.
  if (!report.sender.empty()) {
    report.spf = analysis.watched("SPF", report.sender + '\0' + report.first_ip, [&] {
      report.spf_record = dns.get_spf_records(report.sender);
      return evaluable && dns.eval_header_for_spf(header, options.default_spf, options.alt_spf, "");
    });
    if (evaluable)
      report.spf_verdict = verdict_of(report.spf, analysis.last(),
                                      report.spf_record.empty() && options.default_spf.empty());
    else
      report.spf = true;
  }
  // Caller-ID's <mx/> means the exchangers of the domain it is given, so it
  // gets the sender's domain, not the address.
  if (!report.sender_domain.empty()) {
    report.caller_id =
        analysis.watched("Caller-ID", report.sender_domain + '\0' + report.first_ip, [&] {
          report.cid_record = dns.get_cid_records(report.sender_domain);
          return evaluable && dns.eval_cid(report.sender_domain, report.first_ip,
                                           options.default_cid, options.alt_cid, "");
        });
    if (evaluable)
      report.cid_verdict = verdict_of(report.caller_id, analysis.last(),
                                      report.cid_record.empty() && options.default_cid.empty());
    else
      report.caller_id = true;
  }
  if (options.rfc) report.rfc = rfc_check(dns, header, report, analysis);
  report.message_checks = message_checks(dns, header, body, report, analysis);
  if (!report.sender_domain.empty()) {
    report.has_mx = analysis.watched("mail exchangers", report.sender_domain, [&] {
      report.best_mx = dns.MX_Query(report.sender_domain);
      return dns.has_mx(report.sender_domain);
    });
  }
  report.block_lists = ask_lists(options.block_lists, report.first_ip, false, analysis, dns);
  report.allow_lists = ask_lists(options.allow_lists, report.first_ip, true, analysis, dns);
  report.problems = analysis.problems().lines();
  report.outcome = analysis.problems().outcome();
  return report;
}

std::string render_report(const MessageReport& report) {
  bool address_known = !report.first_ip.empty();
  std::string text = shown(report.source);
  if (report.from_mbox) text += ", message " + std::to_string(report.message_number);
  text += "\n";
  text += report_line("sender", sender_value(report));
  text += report_line("sender domain", shown_or(report.sender_domain, "(none)"));
  text +=
      report_line("first address", shown_or(report.first_ip, "(none outside the private ranges)"));
  if (address_known) text += report_line("reverse name", shown_or(report.reverse_name, "(none)"));
  text += report_line("SPF record", shown_or(report.spf_record, "(none)"));
  text += report_line("SPF", verdict_words(report.spf_verdict, "SPF"));
  if (report.rfc.asked) text += rfc_lines(report.rfc);
  text += report_line("Caller-ID record", shown_or(report.cid_record, "(none)"));
  text += report_line("Caller-ID", verdict_words(report.cid_verdict, "Caller-ID"));
  text += message_check_lines(report.message_checks);
  if (!report.sender_domain.empty()) {
    // Apart: the best mail exchanger may come from the walk-up through the
    // machine's own domain when the sender domain has none.
    text += report_line("mail exchangers", report.has_mx ? "yes" : "none");
    text += report_line("best exchanger", shown_or(report.best_mx, "(none)"));
  }
  for (const ListAnswer& answer : report.block_lists)
    text +=
        report_line("block list", shown(answer.zone) + ": " + list_value(answer, address_known));
  for (const ListAnswer& answer : report.allow_lists)
    text +=
        report_line("allow list", shown(answer.zone) + ": " + list_value(answer, address_known));
  // The findings above may be empty for want of an answer; the problems
  // themselves go to standard error.
  if (!report.problems.empty())
    text += report_line("answers", "incomplete, see the problems on standard error");
  return text;
}

Json report_to_json(const MessageReport& report) {
  Json object = Json::object();
  object["file"] = bytes_to_json(report.source);
  object["message"] = report.message_number;
  object["sender"] = bytes_to_json(report.sender);
  object["sender_field"] = bytes_to_json(report.sender_field);
  object["sender_domain"] = bytes_to_json(report.sender_domain);
  object["first_ip"] = bytes_to_json(report.first_ip);
  object["reverse_name"] = bytes_to_json(report.reverse_name);
  object["spf_record"] = bytes_to_json(report.spf_record);
  object["spf"] = report.spf;
  object["spf_result"] = verdict_token(report.spf_verdict);
  if (report.rfc.asked) object["rfc"] = rfc_to_json(report.rfc);
  object["cid_record"] = bytes_to_json(report.cid_record);
  object["caller_id"] = report.caller_id;
  object["caller_id_result"] = verdict_token(report.cid_verdict);
  object["dkim"] = dkim_signatures_json(report.message_checks.checked.dkim);
  object["dmarc"] = dmarc_report_json(report.message_checks);
  object["has_mx"] = report.has_mx;
  object["best_mx"] = bytes_to_json(report.best_mx);
  object["dnsbl"] = lists_to_json(report.block_lists);
  object["dnswl"] = lists_to_json(report.allow_lists);
  Json problems = Json::array();
  for (const std::string& problem : report.problems) problems.push_back(bytes_to_json(problem));
  object["problems"] = std::move(problems);
  return object;
}

namespace {

// Analyses the messages of one input and writes their reports; false when
// the output cannot take more.
class AnalyzeRun {
 public:
  AnalyzeRun(const AnalyzeOptions& options, std::ostream& out, std::ostream& err)
      : options_(options), output_(out, err), err_(err) {}

  bool input(const std::string& name, std::istream& in) {
    MessageSource source(in, max_header_bytes, max_body_bytes);
    HeaderBlock block;
    for (std::size_t number = 1; source.next(block); ++number) {
      MessageReport report;
      report.source = name;
      report.message_number = number;
      report.from_mbox = source.is_mbox();
      if (block.unreadable || block.too_long) {
        err_ << "kalvora: " << message_name(report) << ": " << read_problem(block) << "\n"
             << std::flush;
        status_.note(Outcome::failed);
        continue;
      }
      if (!message(std::move(report), block)) return false;
    }
    return true;
  }

  // Fills in a block by hand so that a file that does not open is described in the same words as a
  // failed read. No message number is given, as there was no message yet.
  void unreadable(const std::string& name, int error_number) {
    HeaderBlock block;
    block.unreadable = true;
    block.error_number = error_number;
    err_ << "kalvora: " << input_name(name) << ": " << read_problem(block) << "\n" << std::flush;
    status_.note(Outcome::failed);
  }

  Outcome outcome() const { return status_.worst(); }

 private:
  bool message(MessageReport report, const HeaderBlock& block) {
    MessageReport found =
        analyze_header(dns_, block.text, options_, memory_, block.body_whole ? &block.body : nullptr);
    found.source = std::move(report.source);
    found.message_number = report.message_number;
    found.from_mbox = report.from_mbox;
    std::string written;
    if (options_.json) {
      written = report_to_json(found).dump() + "\n";
    } else {
      if (!first_) written = "\n";
      written += render_report(found);
    }
    first_ = false;
    status_.note(found.outcome);
    if (!output_.write(written)) {
      status_.note(output_.failure_outcome());
      return false;
    }
    for (const std::string& problem : found.problems)
      err_ << "kalvora: " << message_name(found) << ": " << problem << "\n";
    err_.flush();
    return true;
  }

  const AnalyzeOptions& options_;
  DNSClass dns_;
  AnswerMemory memory_;
  CheckedOutput output_;
  std::ostream& err_;
  RunStatus status_;
  bool first_ = true;
};

}  // namespace

Outcome run_analyze(const AnalyzeOptions& options, std::istream& standard_input, std::ostream& out,
                    std::ostream& err) {
  // A named vector, because inputs is a reference and needs an object that lives as long as the
  // loop.
  const std::vector<std::string> standard_input_only = {"-"};
  const std::vector<std::string>& inputs =
      options.inputs.empty() ? standard_input_only : options.inputs;
  AnalyzeRun run(options, out, err);
  for (const std::string& input : inputs) {
    if (input == "-") {
      if (!run.input(input, standard_input)) break;
      continue;
    }
    // Cleared so that an error left by an earlier call is not blamed on this file. If opening
    // fails without setting it, the 0 gives the plain "cannot read it".
    errno = 0;
    // Binary, since text mode on Windows would turn CR LF into LF and the bytes would differ from
    // those in the file.
    std::ifstream file(input, std::ios::binary);
    if (!file) {
      run.unreadable(input, errno);
      continue;
    }
    if (!run.input(input, file)) break;
  }
  return run.outcome();
}

}  // namespace kalvora::cli
