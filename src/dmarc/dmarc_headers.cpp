/*
 * Turns finished DKIM and DMARC results into lists of words for Authentication-Results, one list
 * per method. Each list begins with the method and its result, then an optional reason, then the
 * properties that identify what was checked. Text taken from the message passes through the spf
 * helpers before it becomes a word.
 */
#include "dmarc/dmarc_headers.h"

#include "spf/spf_headers.h"

namespace kalvora::dmarc {
namespace {

// Quoting comes last, so that cutting the text cannot take off the closing quote.
std::string reason(const std::string& text) {
  return "reason=" + spf::quoted(spf::printable(text, 120));
}

}  // namespace

std::vector<std::vector<std::string>> dkim_methods(const DkimVerification& verification) {
  std::vector<std::vector<std::string>> methods;
  for (const DkimSignatureResult& signature : verification.signatures) {
    std::vector<std::string> words = {"dkim=" + std::string(dkim_result_name(signature.result))};
    if (signature.result != DkimResult::pass && !signature.reason.empty()) {
      words.push_back(reason(signature.reason));
    }
    if (!signature.domain.empty()) words.push_back("header.d=" + spf::domain_pvalue(signature.domain));
    if (!signature.selector.empty()) {
      words.push_back("header.s=" + spf::token_pvalue(signature.selector));
    }
    if (!signature.header_b.empty()) {
      // substr stops at the end of a shorter value, so a brief b= is used whole.
      words.push_back("header.b=" + spf::token_pvalue(signature.header_b.substr(0, header_b_length)));
    }
    methods.push_back(std::move(words));
  }
  // Reached with an empty list only when there were no signatures; the overall result and problem
  // then stand in, so the caller gets at least one method.
  if (methods.empty()) {
    methods.push_back({"dkim=" + std::string(dkim_result_name(overall_dkim_result(verification)))});
    if (!verification.problem.empty()) methods.back().push_back(reason(verification.problem));
  }
  return methods;
}

std::vector<std::string> dmarc_method(const DmarcVerdict& verdict) {
  std::vector<std::string> words = {"dmarc=" + std::string(dmarc_result_name(verdict.result))};
  // pass, fail and a temperror of an identifier's check come after a
  // record was found; none and permerror mean there was no usable one.
  bool policy_known = !verdict.policy_domain.empty() && (verdict.result == DmarcResult::pass ||
                                                         verdict.result == DmarcResult::fail ||
                                                         verdict.result == DmarcResult::temperror);
  // Both words are needed, in this order: the first opens the parenthesis and the second closes
  // it, as in "(p=reject" and "dis=quarantine)". A temperror from discovery itself has an empty
  // policy_domain and so shows no policy.
  if (policy_known) {
    words.push_back("(p=" + std::string(dmarc_policy_name(verdict.policy)));
    words.push_back("dis=" + std::string(dmarc_policy_name(verdict.disposition)) + ")");
  }
  if (verdict.result != DmarcResult::pass && verdict.result != DmarcResult::fail &&
      !verdict.problem.empty()) {
    words.push_back(reason(verdict.problem));
  }
  if (!verdict.from_domain.empty()) words.push_back("header.from=" + spf::domain_pvalue(verdict.from_domain));
  return words;
}

}  // namespace kalvora::dmarc
