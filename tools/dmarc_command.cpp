/*
 * Gives the DMARC verdict of one raw message for a described SMTP session, with the SPF and DKIM
 * results beneath it. parse_arguments() settles the FILE and session values before anything is
 * read; DNSClass then checks the message against them in one call, and plain() or
 * message_authentication_json() words the outcome. The exit status follows the DMARC result alone.
 */
#include "dmarc_command.h"

#include <optional>

#include "diagnosis.h"
#include "kalvora/dns_class.h"
#include "kalvora/spf_result.h"
#include "message_file.h"
#include "output.h"
#include "tool_text.h"

namespace kalvora::cli {
namespace {

constexpr std::string_view kDmarcHelp =
    "\n"
    "dmarc FILE --client-ip IP --mail-from ADDR --helo NAME gives the DMARC verdict\n"
    "(RFC 7489) of one raw message (standard input for \"-\") as the receiving server of\n"
    "that SMTP session would reach it: the result (pass, fail, none, temperror,\n"
    "permerror) with the domain's policy and what pct= makes of it, then the SPF\n"
    "verdict for the client, MAIL FROM (\"\" for the null sender) and HELO, and each\n"
    "DKIM signature, and the Authentication-Results field of all three. With --json,\n"
    "one object. Its exit status: 0 pass, 1 any other result, 9 a temporary error (a\n"
    "DNS failure: try again later), 2 a usage error.\n";

// An empty file name, address or HELO counts as not usable or is caught by a flag elsewhere, but
// an empty MAIL FROM is a real value, the null sender. Hence only mail_from is optional: unset
// means the option was missing, "" means it was given.
struct DmarcArguments {
  std::string file;
  std::string client_ip;
  std::optional<std::string> mail_from;
  std::string helo;
};

// FILE and the three session options, each once; a problem names itself.
std::optional<DmarcArguments> parse_arguments(std::span<const std::string> args, std::string& problem) {
  DmarcArguments parsed;
  bool have_file = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Points at the field to fill, or is null for other arguments. --mail-from is handled apart
    // because its field is an optional and not a plain string.
    std::string* value = arg == "--client-ip" ? &parsed.client_ip
                         : arg == "--helo"    ? &parsed.helo
                                              : nullptr;
    if (arg == "--mail-from" || value != nullptr) {
      // Makes sure a next argument exists before args[++i] takes it. That step also moves the loop
      // past the value, which is taken whatever it looks like: one that starts with a dash is not
      // read as an option.
      if (i + 1 == args.size()) {
        problem = arg + " needs a value";
        return std::nullopt;
      }
      if (arg == "--mail-from") parsed.mail_from = args[++i];
      else *value = args[++i];
    } else if (!have_file && (arg == "-" || arg.empty() || arg.front() != '-')) {
      parsed.file = arg;
      have_file = true;
    } else {
      problem = "unexpected argument \"" + printable_header_text(arg, 64) + "\"";
      return std::nullopt;
    }
  }
  // Only the first problem found is reported. An empty --client-ip reads as missing because that
  // test precedes the address check.
  if (!have_file) problem = "FILE is missing";
  else if (parsed.client_ip.empty()) problem = "--client-ip is missing";
  else if (!is_ip_address(parsed.client_ip))
    problem = "\"" + printable_header_text(parsed.client_ip, 64) + "\" is no IPv4 or IPv6 address";
  else if (!parsed.mail_from) problem = "--mail-from is missing (\"\" for the null sender)";
  else if (parsed.helo.empty()) problem = "--helo is missing";
  // The caller relies on this pairing: no value comes back exactly when `problem` is set, and a
  // returned value has its mail_from set.
  if (!problem.empty()) return std::nullopt;
  return parsed;
}

std::string plain(const MessageAuthentication& checked) {
  // Every value comes from the message, the session or a zone: shown
  // without control characters.
  const DmarcVerdict& dmarc = checked.dmarc;
  std::string text = std::string(dmarc_result_name(dmarc.result));
  // With none or permerror there is no policy worth showing, so the bracket is left out. Otherwise
  // policy is what the domain asks for and disposition what pct= makes of it, and the two can
  // differ.
  if (!dmarc.policy_domain.empty() && dmarc.result != DmarcResult::none && dmarc.result != DmarcResult::permerror) {
    text += " (policy " + std::string(dmarc_policy_name(dmarc.policy)) + ", disposition " +
            std::string(dmarc_policy_name(dmarc.disposition)) + ")";
  }
  text += "\n";
  // Skips empty values, so a label never stands without text after it.
  auto line = [&](std::string_view name, const std::string& value) {
    if (!value.empty()) text += std::string(name) + ": " + shown_value(value) + "\n";
  };
  line("from domain", dmarc.from_domain);
  line("policy domain", dmarc.policy_domain);
  line("problem", dmarc.problem);
  text += "spf: " + std::string(spf_result_name(checked.spf.result));
  if (!checked.spf.domain.empty()) text += " for " + shown_value(checked.spf.domain);
  // The conversion to std::string is needed: the conditional yields a plain character pointer, and
  // + cannot join that to another literal.
  text += std::string(dmarc.spf_aligned ? ", aligned" : "") + "\n";
  if (checked.dkim.signatures.empty()) text += "dkim: none\n";
  for (const DkimSignatureResult& signature : checked.dkim.signatures) {
    text += "dkim: " + std::string(dkim_result_name(signature.result)) + " d=" + shown_value(signature.domain) +
            " s=" + shown_value(signature.selector);
    if (!signature.reason.empty()) text += " (" + shown_value(signature.reason) + ")";
    text += "\n";
  }
  // Ends in CR LF, the line end of a mail header, while the report lines above end in a bare LF.
  text += checked.authentication_results + "\r\n";
  return text;
}

}  // namespace

// Policy and disposition are given for every result, unlike in plain(), so a reader must look at
// "result" before acting on them.
Json dmarc_verdict_json(const DmarcVerdict& dmarc) {
  Json object = Json::object();
  object["result"] = std::string(dmarc_result_name(dmarc.result));
  object["policy"] = std::string(dmarc_policy_name(dmarc.policy));
  object["disposition"] = std::string(dmarc_policy_name(dmarc.disposition));
  object["from_domain"] = bytes_to_json(dmarc.from_domain);
  object["policy_domain"] = bytes_to_json(dmarc.policy_domain);
  object["problem"] = bytes_to_json(dmarc.problem);
  object["spf_aligned"] = dmarc.spf_aligned;
  object["dkim_aligned"] = dmarc.dkim_aligned;
  return object;
}

// A shorter form than dkim_verification_json(), with four members for each signature; a member
// added there does not appear here.
Json dkim_signatures_json(const DkimVerification& dkim) {
  Json signatures = Json::array();
  for (const DkimSignatureResult& signature : dkim.signatures) {
    Json entry = Json::object();
    entry["domain"] = bytes_to_json(signature.domain);
    entry["selector"] = bytes_to_json(signature.selector);
    entry["result"] = std::string(dkim_result_name(signature.result));
    entry["reason"] = bytes_to_json(signature.reason);
    signatures.push_back(entry);
  }
  return signatures;
}

Json message_authentication_json(const MessageAuthentication& checked) {
  // The DMARC members form the top level and the rest is added beside them, so
  // dmarc_verdict_json() must not gain a member named "spf", "dkim" or "authentication_results",
  // which would be overwritten. The outer "problem" is DMARC's; SPF has its own inside "spf".
  Json object = dmarc_verdict_json(checked.dmarc);
  Json spf = Json::object();
  spf["result"] = std::string(spf_result_name(checked.spf.result));
  spf["domain"] = bytes_to_json(checked.spf.domain);
  spf["mechanism"] = bytes_to_json(checked.spf.mechanism);
  spf["problem"] = bytes_to_json(checked.spf.problem);
  object["spf"] = spf;
  object["dkim"] = dkim_signatures_json(checked.dkim);
  object["authentication_results"] = bytes_to_json(checked.authentication_results);
  return object;
}

// A result of none is 1 and not 0, so a domain without a policy does not count as a pass. A
// temporary DKIM error leaves the status at 0 if DMARC still passed.
int dmarc_exit_code(DmarcResult result) {
  if (result == DmarcResult::pass) return kExitSuccess;
  if (result == DmarcResult::temperror) return kExitNoReply;
  return kExitFailure;
}

std::string_view dmarc_help_text() { return kDmarcHelp; }

// Arguments are checked first, so a usage error returns 2 without waiting on standard input; an
// input that cannot be read returns 1 before any check is made.
int run_dmarc_command(std::span<const std::string> args, bool as_json, std::istream& in,
                      std::ostream& out, std::ostream& err) {
  std::string problem;
  auto parsed = parse_arguments(args, problem);
  if (!parsed) {
    err << "kalvora: dmarc: " << problem << "\n";
    return kExitUsage;
  }
  MessageFile message = read_message_file(parsed->file, in);
  if (!message.problem.empty()) {
    err << "kalvora: dmarc: " << message.problem << "\n";
    return kExitFailure;
  }
  DNSClass dns;
  // mail_from can be dereferenced because parse_arguments() returns no value while it is unset.
  MessageAuthentication checked = dns.check_message(message.text, parsed->client_ip, *parsed->mail_from, parsed->helo);
  std::string written = as_json ? message_authentication_json(checked).dump() + "\n" : plain(checked);
  return write_result(out, err, written, dmarc_exit_code(checked.dmarc.result));
}

}  // namespace kalvora::cli
