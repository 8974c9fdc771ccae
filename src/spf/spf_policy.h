#pragma once
// The full SPF verdict of an object: the domain's record with its macros
// and includes expanded, "redirect=" followed when the record did not allow
// the address, the caller's alternative policy last, and the caller's
// default policy in place of a domain without a usable record. True means
// accept; it is also the answer when there is nothing to evaluate.
//
// These run in the calling object and ask its pooled questions, so that
// the rotation and the caches of the object apply to every record and
// check they need.

#include <string>

#include "spf/spf_questions.h"

namespace kalvora::spf {

/// Includes are expanded this many levels deep; an include loop stops
/// there.
inline constexpr int include_levels = 4;
/// "redirect=" is followed at most this many times; a redirect loop stops
/// there.
inline constexpr int redirect_hops = 5;

/// The record that the "redirect=" modifier of `spfstring` names ("" when
/// that domain has none), or `spfstring` itself when it has no such
/// modifier or holds a brace.
std::string get_redirect(SpfQuestions& questions, const std::string& spfstring);

/// The record text with every term that holds "include" and ":" replaced by
/// the terms of the named domain's record (its version tag and "all" terms
/// removed), one level deep. From the first include whose terms would make
/// the text longer than max_policy_text_length on, include terms stay as
/// they are.
std::string expand_includes(SpfQuestions& questions, const std::string& spfstring);

/// The SPF verdict for a sender domain (or e-mail address) and a connecting
/// address, evaluated afresh (the object keeps the verdicts). `action` is
/// handed to every check and never read.
bool eval_spf(SpfQuestions& questions, const std::string& domain, const std::string& ipnumber,
              const std::string& default_spf, const std::string& alt_spf,
              const std::string& action);

}  // namespace kalvora::spf
