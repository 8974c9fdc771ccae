#include "spf/spf_policy.h"

#include <string_view>

#include "spf/spf_macros.h"
#include "spf/spf_record.h"
#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

constexpr std::size_t npos = std::string::npos;

bool holds(std::string_view text, std::string_view part) { return text.find(part) != npos; }

// What an included record brings along that the including record must not
// get twice: its version tag in every spelling, and its "all" terms, which
// would otherwise end the including record early.
void strip_version_and_all_terms(std::string& record) {
  for (std::string_view removed :
       {"v=spf1", "v=spf2/pra", "v=spf2.0/pra", "v=spf2.0/submitter", "v=spf2.0/mfrom,pra",
        "v=spf2.0/pra,mfrom", "v=spf2.0/helo,mfrom", "v=spf2.0/mfrom", "v=spf2.0", "+all", "-all",
        "~all", "?all", " all"}) {
    text::replace_all(record, removed, "");
    record = std::string(text::trim_spaces(record));
  }
}

// The terms of the record an include term names; the term's qualifier is
// lost with it.
std::string included_terms(SpfQuestions& questions, std::string_view term) {
  std::string_view argument = term.substr(term.find(':') + 1);
  std::string record = questions.get_spf_records(std::string(argument.substr(0, argument.find(':'))));
  if (holds(record, "v=spf")) strip_version_and_all_terms(record);
  return record;
}

// The record of the domain, with its macros expanded for this address and
// its includes four levels deep; the caller's default policy in place of a
// missing record or one whose macros could not all be expanded.
std::string policy_of(SpfQuestions& questions, const std::string& domain,
                      const std::string& ipnumber, const std::string& default_spf) {
  text::SenderParts sender = text::split_sender(domain);
  std::string record = questions.get_spf_records(domain);
  std::string policy = expand_macros(questions, ipnumber, sender.domain, sender.local_part, record);
  if (policy.empty() || holds(policy, "{")) return default_spf;
  for (int level = 0; level < include_levels; ++level) policy = expand_includes(questions, policy);
  return policy;
}

}  // namespace

std::string get_redirect(SpfQuestions& questions, const std::string& spfstring) {
  if (holds(spfstring, "}") || holds(spfstring, "{") || !holds(spfstring, "redirect=")) {
    return spfstring;
  }
  constexpr std::string_view modifier = "redirect=";
  std::size_t at = text::lower_cp1252(spfstring).find(modifier);
  std::string_view target = text::trim_spaces(std::string_view(spfstring).substr(at + modifier.size()));
  target = text::trim_spaces(target.substr(0, target.find(' ')));
  return std::string(text::trim_spaces(questions.get_spf_records(std::string(target))));
}

std::string expand_includes(SpfQuestions& questions, const std::string& spfstring) {
  if (!holds(spfstring, "include")) return std::string(text::trim_spaces(spfstring));
  std::string joined;
  // What the parts after the current one will add to the text, each with
  // the blank before it.
  std::size_t rest = spfstring.size() + 1;
  bool full = false;
  for (std::string_view part : text::split_at(spfstring, ' ')) {
    rest -= part.size() + 1;
    std::string included;
    bool replaced = false;
    if (!full && holds(part, "include") && holds(part, ":")) {
      // An included domain without a record leaves an empty part behind,
      // which the check skips. Includes that would grow the text past its
      // limit stay as they are, and are ignored by the check.
      included = included_terms(questions, part);
      // The text would be what is joined so far (with its trailing blank),
      // the included terms and the rest: the same limit as the macros'.
      replaced = joined.size() + included.size() + rest <= max_policy_text_length;
      full = !replaced;
    }
    joined += replaced ? std::string_view(included) : part;
    joined += ' ';
  }
  return std::string(text::trim_spaces(joined));
}

// check_spf may put the domain of an e-mail address into the variable it is
// handed; the saved text goes back in where the checks have always had it
// back, so that each check sees the same keys as before.
bool eval_spf(SpfQuestions& questions, const std::string& saved, const std::string& ipnumber,
              const std::string& default_spf, const std::string& alt_spf,
              const std::string& action) {
  std::string domain = saved;
  std::string policy = policy_of(questions, saved, ipnumber, default_spf);
  bool allowed = true;
  if (!policy.empty()) {
    allowed = questions.check_spf(policy, ipnumber, domain, action);
    // The record text always ends in an "all" term, so a redirect is
    // followed only once the record itself did not allow the address.
    for (int hop = 0; hop < redirect_hops; ++hop) {
      if (allowed || !holds(text::lower_cp1252(policy), "redirect=")) break;
      policy = get_redirect(questions, policy);
      if (policy.empty()) break;
      allowed = questions.check_spf(policy, ipnumber, domain, action);
      domain = saved;
    }
  }
  if (!alt_spf.empty() && !allowed) allowed = questions.check_spf(alt_spf, ipnumber, domain, action);
  return allowed;
}

}  // namespace kalvora::spf
