/*
 * Runs one SPF check from the command line and prints it as plain text or as one JSON object. The
 * arguments are checked first, then a single DNSClass object gives the verdict and builds both
 * header fields from it. The three land in one report, which either formatter turns into a string
 * written in one go. The exit status carries the verdict to scripts.
 */
#include "spf_command.h"

#include "json_bytes.h"
#include "kalvora/dns_class.h"
#include "output.h"
#include "resolver/ip_address.h"
#include "spf/spf_headers.h"

namespace kalvora::cli {
namespace {

// The statuses listed here repeat the kExitSpf constants by hand, so a change to one needs the
// other.
constexpr std::string_view kSpfHelp =
    "\n"
    "spf IP SENDER [HELO] gives the RFC 7208 verdict (check_host) for a client at IP\n"
    "(IPv4 or IPv6) sending as SENDER (the MAIL FROM address; \"\" checks the HELO name)\n"
    "after HELO, beside the legacy Boolean of eval_spf: the result, the directive that\n"
    "decided, the domain's explanation of a fail, and the Received-SPF and\n"
    "Authentication-Results header fields. With --json, one object. Its exit status is\n"
    "spfquery's: 1 neutral, 2 pass, 3 fail, 4 softfail, 5 none, 6 temperror,\n"
    "7 permerror, 255 a usage error or output that cannot be written.\n";

int exit_code_of(SpfResult result) {
  switch (result) {
    case SpfResult::neutral: return kExitSpfNeutral;
    case SpfResult::pass: return kExitSpfPass;
    case SpfResult::fail: return kExitSpfFail;
    case SpfResult::softfail: return kExitSpfSoftfail;
    case SpfResult::none: return kExitSpfNone;
    case SpfResult::temperror: return kExitSpfTemperror;
    case SpfResult::permerror: return kExitSpfPermerror;
  }
  // Reached only by a value outside the cases above; 255 keeps it apart from the verdicts' 1 to 7.
  return kExitSpfTrouble;
}

struct SpfReport {
  SpfVerdict verdict;
  std::string received_spf;
  std::string authentication_results;
};

std::string plain(const SpfReport& report) {
  // The values come from the sender's zone: shown without control
  // characters, like the header fields.
  std::string text = std::string(spf_result_name(report.verdict.result)) + "\n";
  // An empty value gets no line at all, so a reader of the plain form cannot count on fixed line
  // positions after the first.
  auto line = [&](std::string_view name, const std::string& value) {
    if (!value.empty()) text += std::string(name) + ": " + spf::printable(value, value.size()) + "\n";
  };
  line("mechanism", report.verdict.mechanism);
  line("domain", report.verdict.domain);
  line("explanation", report.verdict.explanation);
  line("problem", report.verdict.problem);
  // The header fields end in CRLF, as in a mail message, while the lines above end in a bare
  // newline.
  text += report.received_spf + "\r\n" + report.authentication_results + "\r\n";
  return text;
}

// Empty texts keep their keys here, unlike in the plain form, so the object has the same keys for
// every verdict.
std::string json(const SpfReport& report, std::span<const std::string> args) {
  Json object;
  object["method"] = "spf";
  Json arguments = Json::array();
  for (const std::string& arg : args) arguments.push_back(bytes_to_json(arg));
  object["args"] = arguments;
  object["result"] = std::string(spf_result_name(report.verdict.result));
  object["mechanism"] = bytes_to_json(report.verdict.mechanism);
  object["domain"] = bytes_to_json(report.verdict.domain);
  object["explanation"] = bytes_to_json(report.verdict.explanation);
  object["problem"] = bytes_to_json(report.verdict.problem);
  object["received_spf"] = report.received_spf;
  object["authentication_results"] = report.authentication_results;
  return object.dump() + "\n";
}

}  // namespace

std::string_view spf_help_text() { return kSpfHelp; }

int run_spf_command(std::span<const std::string> args, bool as_json, std::ostream& out,
                    std::ostream& err) {
  if (args.size() < 2 || args.size() > 3) {
    err << "kalvora: spf takes IP SENDER [HELO]\n";
    return kExitSpfTrouble;
  }
  // The parsed address is dropped: this only turns away bad input before any check starts, and the
  // calls below get the text as typed.
  if (!resolver::parse_ip(args[0])) {
    err << "kalvora: spf: \"" << spf::printable(args[0], 64) << "\" is no IPv4 or IPv6 address\n";
    return kExitSpfTrouble;
  }
  const std::string& ip = args[0];
  const std::string& sender = args[1];
  std::string helo = args.size() == 3 ? args[2] : std::string();
  DNSClass dns;
  SpfReport report;
  // The verdict has to come first, since both header fields are built from it.
  report.verdict = dns.check_mail_from(ip, sender, helo);
  report.received_spf = dns.received_spf(report.verdict, ip, sender, helo);
  report.authentication_results = dns.authentication_results(report.verdict, "", sender, helo);
  CheckedOutput output(out, err);
  // A failed write outranks the verdict: a pass whose report meets a closed pipe exits with 255,
  // not 2.
  if (!output.write(as_json ? json(report, args) : plain(report))) return kExitSpfTrouble;
  return exit_code_of(report.verdict.result);
}

}  // namespace kalvora::cli
