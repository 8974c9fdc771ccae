// DNSClass::check_message: SPF, DKIM and DMARC for one message, and the
// Authentication-Results field that records them.

#include "component/dns_class_state.h"
#include "dmarc/dmarc_check.h"
#include "dmarc/dmarc_headers.h"
#include "kalvora/dns_class.h"
#include "resolver/question_budget.h"
#include "spf/check_host.h"
#include "spf/spf_headers.h"
#include "text/text_rules.h"

namespace kalvora {
namespace {

dmarc::IdentifierOutcome spf_outcome(SpfResult result) {
  // temperror stays apart because a question that failed for now says nothing about the sender;
  // each remaining result counts as other.
  if (result == SpfResult::pass) return dmarc::IdentifierOutcome::pass;
  if (result == SpfResult::temperror) return dmarc::IdentifierOutcome::temperror;
  return dmarc::IdentifierOutcome::other;
}

dmarc::IdentifierOutcome dkim_outcome(DkimResult result) {
  if (result == DkimResult::pass) return dmarc::IdentifierOutcome::pass;
  if (result == DkimResult::temperror) return dmarc::IdentifierOutcome::temperror;
  return dmarc::IdentifierOutcome::other;
}

// The facts DMARC takes from the SPF check and the signatures. The SPF
// identity is the domain check_host asked about: MAIL FROM's, or the HELO
// name for the null sender (RFC 7489 3.1.2).
dmarc::DmarcInputs dmarc_inputs(const std::string& message, const SpfVerdict& spf,
                                const std::string& spf_domain, const DkimVerification& dkim) {
  dmarc::DmarcInputs inputs;
  inputs.from = dmarc::from_domain_of(message);
  // Lowered here, as the signatures' domains are below, so that Example.ORG and example.org reach
  // the DMARC check as the same text.
  inputs.spf = {text::lower_ascii_text(spf_domain), spf_outcome(spf.result)};
  for (const DkimSignatureResult& signature : dkim.signatures) {
    // A signature that was not checked is left out entirely: handed on as other, it would read as
    // a check that did not pass.
    if (!signature.checked) continue;
    inputs.dkim.push_back({text::lower_ascii_text(signature.domain), dkim_outcome(signature.result)});
  }
  inputs.percent_draw = dmarc::draw_percent();
  return inputs;
}

}  // namespace

MessageAuthentication DNSClass::check_message(const std::string& message, const std::string& ip,
                                              const std::string& mail_from, const std::string& helo,
                                              const MessageCheckOptions& options) {
  MessageAuthentication checked;
  // SPF runs whatever the options say, since both the DMARC check and the header field need its
  // verdict.
  checked.spf = check_mail_from(ip, mail_from, helo);
  if (options.dkim) checked.dkim = verify_dkim(message, options.dkim_options);
  if (options.dmarc) {
    // check_mail_from builds this same request but returns only the verdict, so the domain has to
    // be worked out again from the same three arguments.
    std::string spf_domain = spf::mail_from_request(ip, mail_from, helo).domain;
    // Any evaluation that the SPF and DKIM steps opened is closed by now, so this one covers the
    // DMARC questions alone.
    resolver::ScopedEvaluation evaluation;
    dmarc::ResolverDmarcQuestions questions;
    checked.dmarc = dmarc::check_dmarc(questions, dmarc_inputs(message, checked.spf, spf_domain, checked.dkim));
  }
  std::vector<std::vector<std::string>> methods = {
      spf::spf_method(checked.spf, {ip, mail_from, helo, ""})};
  if (options.dkim) {
    for (auto& method : dmarc::dkim_methods(checked.dkim)) methods.push_back(std::move(method));
  }
  if (options.dmarc) methods.push_back(dmarc::dmarc_method(checked.dmarc));
  // The machine's name is looked up only when the options give no authserv-id.
  checked.authentication_results = spf::authentication_results_of(
      options.authserv_id.empty() ? detail::receiver_name() : options.authserv_id, methods);
  return checked;
}

}  // namespace kalvora
