/*
 * Verifies the DKIM signatures of one raw message and reports them as text or as one JSON object.
 * run_dkim_command() reads the whole message, has DNSClass verify it, and hands the finished text
 * to write_result() together with the exit status. That status is worked out from the verification
 * and not from the text, so both formats give a script the same one.
 */
#include "dkim_command.h"

#include "diagnosis.h"
#include "kalvora/dns_class.h"
#include "kalvora/spf_result.h"
#include "message_file.h"
#include "output.h"
#include "tool_text.h"

namespace kalvora::cli {
namespace {

constexpr std::string_view kDkimHelp =
    "\n"
    "dkim [FILE] verifies every DKIM-Signature of one raw message (standard input when\n"
    "FILE is \"-\" or missing; line ends of a bare LF count as CR LF) and prints each with\n"
    "its result (pass, fail, neutral, temperror, permerror), the reason, d=, s=, i=, a=,\n"
    "the start of b= and what l= leaves unsigned. With --json, one object. Its exit\n"
    "status: 0 when every checked signature passes, 1 when one does not or the message\n"
    "has none, 9 when a key could not be had (a DNS failure: try again later), 2 a usage\n"
    "error.\n";

std::string plain(const DkimVerification& verification) {
  // Every value comes from the message or a sender's zone: shown without
  // control characters.
  std::string text = std::string(dkim_result_name(overall_dkim_result(verification))) + "\n";
  if (!verification.problem.empty()) text += "problem: " + verification.problem + "\n";
  // Raised before it is printed, so the first signature is number 1.
  std::size_t number = 0;
  for (const DkimSignatureResult& signature : verification.signatures) {
    text += "signature " + std::to_string(++number) + ": " +
            std::string(dkim_result_name(signature.result)) + " (" + shown_value(signature.reason) + ")\n";
    text += "  d=" + shown_value(signature.domain) + " s=" + shown_value(signature.selector) + " i=" +
            shown_value(signature.identity) + " a=" + shown_value(signature.algorithm) +
            " header.b=" + shown_value(signature.header_b) + "\n";
    if (signature.testing) text += "  the key is in testing mode (t=y)\n";
    // Nothing is printed at 0 here, while the JSON form gives unsigned_body_bytes for every
    // signature.
    if (signature.unsigned_body_bytes > 0) {
      text += "  l= leaves " + std::to_string(signature.unsigned_body_bytes) + " bytes of the body unsigned\n";
    }
  }
  return text;
}

}  // namespace

// Strings that can carry bytes of the message or of a zone go through bytes_to_json(); the result
// names are the tool's own words and are set directly. All members are present even when empty, so
// a reader need not test for them.
Json dkim_verification_json(const DkimVerification& verification) {
  Json object = Json::object();
  object["result"] = std::string(dkim_result_name(overall_dkim_result(verification)));
  object["problem"] = bytes_to_json(verification.problem);
  Json signatures = Json::array();
  for (const DkimSignatureResult& signature : verification.signatures) {
    Json entry = Json::object();
    entry["domain"] = bytes_to_json(signature.domain);
    entry["selector"] = bytes_to_json(signature.selector);
    entry["identity"] = bytes_to_json(signature.identity);
    entry["algorithm"] = bytes_to_json(signature.algorithm);
    entry["header_b"] = bytes_to_json(signature.header_b);
    entry["result"] = std::string(dkim_result_name(signature.result));
    entry["reason"] = bytes_to_json(signature.reason);
    entry["testing"] = signature.testing;
    entry["checked"] = signature.checked;
    entry["unsigned_body_bytes"] = signature.unsigned_body_bytes;
    signatures.push_back(entry);
  }
  object["signatures"] = signatures;
  return object;
}

// A temporary error is looked for before the loop, so it wins over a definite failure: pass, fail
// and temperror together give 9, since a later try may end differently.
int dkim_exit_code(const DkimVerification& verification) {
  if (verification.has_temperror()) return kExitNoReply;
  bool any_checked = false;
  for (const DkimSignatureResult& signature : verification.signatures) {
    // A signature that was not checked neither passes nor fails the message: one pass beside one
    // unchecked gives 0. If none was checked, or there is none at all, any_checked stays false and
    // the status is 1.
    if (!signature.checked) continue;
    any_checked = true;
    if (signature.result != DkimResult::pass) return kExitFailure;
  }
  return any_checked ? kExitSuccess : kExitFailure;
}

std::string_view dkim_help_text() { return kDkimHelp; }

// `args` holds at most the FILE; the choice of JSON arrives already made in `as_json`. Too many
// arguments end the command before any input is read, so a usage error does not wait on standard
// input.
int run_dkim_command(std::span<const std::string> args, bool as_json, std::istream& in,
                     std::ostream& out, std::ostream& err) {
  if (args.size() > 1) {
    err << "kalvora: dkim takes one FILE\n";
    return kExitUsage;
  }
  MessageFile message = read_message_file(args.empty() ? std::string("-") : args[0], in);
  // An input that could not be read ends here with status 1, before any verification, so that it
  // is not reported as a message without signatures.
  if (!message.problem.empty()) {
    err << "kalvora: dkim: " << message.problem << "\n";
    return kExitFailure;
  }
  DNSClass dns;
  DkimVerification verification = dns.verify_dkim(message.text);
  // dump() gives no final line end, so one is added; plain() ends its last line itself.
  std::string written = as_json ? dkim_verification_json(verification).dump() + "\n" : plain(verification);
  return write_result(out, err, written, dkim_exit_code(verification));
}

}  // namespace kalvora::cli
