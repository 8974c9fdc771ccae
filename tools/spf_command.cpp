/*
 * Answers one SPF question from the command line. The arguments are checked first, and a usage
 * error returns before a DNSClass object is made. One call then gives a verdict with its header
 * fields, which is rendered whole, as text or JSON, and written in one piece. The exit status
 * comes from that same verdict, so it agrees with what was printed unless the write failed.
 */
#include "spf_command.h"

#include "json_bytes.h"
#include "kalvora/dns_class.h"
#include "kalvora/spf_result.h"
#include "output.h"

namespace kalvora::cli {
namespace {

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
  // With no default label the compiler can warn about an enumerator left out above; only a value
  // that matches no case gets here.
  return kExitSpfTrouble;
}

std::string plain(const MailFromVerdict& checked) {
  // The values come from the sender's zone: shown without control
  // characters, like the header fields.
  const SpfVerdict& verdict = checked.verdict;
  std::string text = std::string(spf_result_name(verdict.result)) + "\n";
  auto line = [&](std::string_view name, const std::string& value) {
    if (!value.empty()) text += std::string(name) + ": " + printable_header_text(value, value.size()) + "\n";
  };
  line("mechanism", verdict.mechanism);
  line("domain", verdict.domain);
  line("explanation", verdict.explanation);
  line("problem", verdict.problem);
  // These two fields end in CR LF as they would in a message, while the lines above end in a bare
  // LF.
  text += checked.received_spf + "\r\n" + checked.authentication_results + "\r\n";
  return text;
}

// Keys stay in the order they are set, so "method" and "args" follow the verdict's own fields. The
// arguments pass through bytes_to_json because dump() throws on a string that is not UTF-8, and a
// command line can hold other bytes.
std::string json(const MailFromVerdict& checked, std::span<const std::string> args) {
  Json object = mail_from_verdict_json(checked);
  object["method"] = "spf";
  Json arguments = Json::array();
  for (const std::string& arg : args) arguments.push_back(bytes_to_json(arg));
  object["args"] = arguments;
  return object.dump() + "\n";
}

}  // namespace

Json mail_from_verdict_json(const MailFromVerdict& checked) {
  Json object = Json::object();
  object["result"] = std::string(spf_result_name(checked.verdict.result));
  object["mechanism"] = bytes_to_json(checked.verdict.mechanism);
  object["domain"] = bytes_to_json(checked.verdict.domain);
  object["explanation"] = bytes_to_json(checked.verdict.explanation);
  object["problem"] = bytes_to_json(checked.verdict.problem);
  object["received_spf"] = bytes_to_json(checked.received_spf);
  object["authentication_results"] = bytes_to_json(checked.authentication_results);
  return object;
}

std::string_view spf_help_text() { return kSpfHelp; }

int run_spf_command(std::span<const std::string> args, bool as_json, std::ostream& out,
                    std::ostream& err) {
  if (args.size() < 2 || args.size() > 3) {
    err << "kalvora: spf takes IP SENDER [HELO]\n";
    return kExitSpfTrouble;
  }
  if (!is_ip_address(args[0])) {
    err << "kalvora: spf: \"" << printable_header_text(args[0], 64) << "\" is no IPv4 or IPv6 address\n";
    return kExitSpfTrouble;
  }
  const std::string& ip = args[0];
  const std::string& sender = args[1];
  std::string helo = args.size() == 3 ? args[2] : std::string();
  DNSClass dns;
  MailFromVerdict checked = dns.check_mail_from_with_fields(ip, sender, helo, "");
  CheckedOutput output(out, err);
  // A failed write outranks the verdict: a pass that could not be printed gives 255, not 2. A
  // closed pipe gives 255 too, since failure_outcome() is not consulted here.
  if (!output.write(as_json ? json(checked, args) : plain(checked))) return kExitSpfTrouble;
  return exit_code_of(checked.verdict.result);
}

}  // namespace kalvora::cli
