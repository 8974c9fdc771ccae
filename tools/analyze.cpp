#include "analyze.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <utility>

#include "input_limits.h"
#include "output.h"
#include "text/text_rules.h"

namespace kalvora::cli {
namespace {

// The problems of one message: each message once, with the steps it came
// up in, in the order met.
class StepProblems {
 public:
  void record(std::string_view step, const Diagnosis& diagnosis) {
    status_.note(diagnosis.outcome);
    for (const std::string& problem : diagnosis.problems) {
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

// Runs one step of the analysis and records what its exchanges did.
template <typename Ask>
auto watched(StepProblems& problems, std::string_view step, Ask&& ask) {
  ExchangeWatch watch;
  auto value = std::forward<Ask>(ask)();
  problems.record(step, watch.finish());
  return value;
}

std::vector<ListAnswer> ask_lists(const std::vector<std::string>& zones, const std::string& address,
                                  bool allow_list, StepProblems& problems, DNSClass& dns) {
  std::vector<ListAnswer> answers;
  for (const std::string& zone : zones) {
    std::string answer;
    if (!address.empty()) {
      std::string host = address;  // the lookup may write into it
      answer = watched(problems, (allow_list ? "allow list " : "block list ") + zone, [&] {
        return allow_list ? dns.lookup_rwl(host, zone) : dns.lookup_rbl(host, zone);
      });
    }
    answers.push_back({zone, answer});
  }
  return answers;
}

// Text from a message shown to a person: control bytes could move the
// cursor or rewrite the terminal's title, so they are written as \xNN.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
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
  line.append(line.size() < value_column ? value_column - line.size() : 1, ' ');
  return line + std::string(value) + "\n";
}

std::string list_value(const ListAnswer& answer, bool address_known) {
  if (!address_known) return "not asked (no outside address)";
  return answer.answer.empty() ? "not listed" : "listed (" + shown(answer.answer) + ")";
}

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

std::string read_problem(const HeaderBlock& block) {
  if (block.too_long)
    return "the header is longer than " + std::to_string(max_header_bytes) + " bytes";
  std::string problem = "cannot read it";
  if (block.error_number != 0) problem += std::string(": ") + std::strerror(block.error_number);
  return problem;
}

// The header block of one input, or the reason why there is none.
HeaderBlock read_input(const std::string& input, std::istream& standard_input) {
  if (input == "-") return read_header_block(standard_input, max_header_bytes);
  errno = 0;
  std::ifstream file(input, std::ios::binary);
  if (!file) {
    HeaderBlock block;
    block.unreadable = true;
    block.error_number = errno;
    return block;
  }
  return read_header_block(file, max_header_bytes);
}

}  // namespace

MessageReport analyze_header(DNSClass& dns, const std::string& header,
                             const AnalyzeOptions& options) {
  MessageReport report;
  StepProblems problems;
  report.sender = dns.get_responsible_sender(header);
  report.sender_domain = text::normalise_domain(report.sender);
  report.first_ip = dns.find_first_ip(header);
  if (!report.first_ip.empty())
    report.reverse_name =
        watched(problems, "reverse name", [&] { return dns.PTR_Query(report.first_ip); });
  // The record is asked first with the argument eval_spf passes, so that the
  // verdict's own question is answered from the object's memo.
  report.spf = watched(problems, "SPF", [&] {
    if (!report.sender.empty()) report.spf_record = dns.get_spf_records(report.sender);
    return dns.eval_header_for_spf(header, options.default_spf, options.alt_spf, "");
  });
  report.caller_id = watched(problems, "Caller-ID", [&] {
    if (!report.sender.empty()) report.cid_record = dns.get_cid_records(report.sender);
    return dns.eval_cid(report.sender, report.first_ip, options.default_cid, options.alt_cid, "");
  });
  if (!report.sender_domain.empty()) {
    report.has_mx = watched(problems, "mail exchangers", [&] {
      report.best_mx = dns.MX_Query(report.sender_domain);
      return dns.has_mx(report.sender_domain);
    });
  }
  report.block_lists = ask_lists(options.block_lists, report.first_ip, false, problems, dns);
  report.allow_lists = ask_lists(options.allow_lists, report.first_ip, true, problems, dns);
  report.problems = problems.lines();
  report.outcome = problems.outcome();
  return report;
}

std::string render_report(const MessageReport& report) {
  bool address_known = !report.first_ip.empty();
  std::string text = shown(report.source) + "\n";
  text += report_line("sender", shown_or(report.sender, "(none found)"));
  text += report_line("sender domain", shown_or(report.sender_domain, "(none)"));
  text +=
      report_line("first address", shown_or(report.first_ip, "(none outside the private ranges)"));
  if (address_known) text += report_line("reverse name", shown_or(report.reverse_name, "(none)"));
  text += report_line("SPF record", shown_or(report.spf_record, "(none)"));
  text += report_line("SPF", report.spf ? "accept" : "reject");
  text += report_line("Caller-ID record", shown_or(report.cid_record, "(none)"));
  text += report_line("Caller-ID", report.caller_id ? "accept" : "reject");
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
  object["sender"] = bytes_to_json(report.sender);
  object["sender_domain"] = bytes_to_json(report.sender_domain);
  object["first_ip"] = bytes_to_json(report.first_ip);
  object["reverse_name"] = bytes_to_json(report.reverse_name);
  object["spf_record"] = bytes_to_json(report.spf_record);
  object["spf"] = report.spf;
  object["cid_record"] = bytes_to_json(report.cid_record);
  object["caller_id"] = report.caller_id;
  object["has_mx"] = report.has_mx;
  object["best_mx"] = bytes_to_json(report.best_mx);
  object["dnsbl"] = lists_to_json(report.block_lists);
  object["dnswl"] = lists_to_json(report.allow_lists);
  Json problems = Json::array();
  for (const std::string& problem : report.problems) problems.push_back(bytes_to_json(problem));
  object["problems"] = std::move(problems);
  return object;
}

Outcome run_analyze(const AnalyzeOptions& options, std::istream& standard_input, std::ostream& out,
                    std::ostream& err) {
  const std::vector<std::string> standard_input_only = {"-"};
  const std::vector<std::string>& inputs =
      options.inputs.empty() ? standard_input_only : options.inputs;
  DNSClass dns;
  CheckedOutput output(out, err);
  RunStatus status;
  bool first = true;
  for (const std::string& input : inputs) {
    HeaderBlock block = read_input(input, standard_input);
    if (block.unreadable || block.too_long) {
      err << "kalvora: " << input_name(input) << ": " << read_problem(block) << "\n" << std::flush;
      status.note(Outcome::failed);
      continue;
    }
    MessageReport report = analyze_header(dns, block.text, options);
    report.source = input;
    std::string written;
    if (options.json) {
      written = report_to_json(report).dump() + "\n";
    } else {
      if (!first) written = "\n";
      written += render_report(report);
    }
    first = false;
    status.note(report.outcome);
    if (!output.write(written)) {
      status.note(Outcome::failed);
      break;
    }
    for (const std::string& problem : report.problems)
      err << "kalvora: " << input_name(input) << ": " << problem << "\n";
    err.flush();
  }
  return status.worst();
}

}  // namespace kalvora::cli
