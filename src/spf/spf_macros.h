#pragma once
// SPF macros ("%{d}", "%{ir}", "%{l-}", ...) replaced by plain text
// substitution of a fixed list of forms. The macro syntax is not parsed:
// every form not on the list ("%{c}", "%{d3}", "%%", ...) stays in the
// text, and a record that still holds a brace after expansion is left to
// the caller's default policy.

#include <string>

#include "spf/spf_questions.h"

namespace kalvora::spf {

/// The record in lower case with the macros that the address, the domain
/// and the local part allow expanded; "%{p}" forms ask `questions` for the
/// reverse name of the address (once). A form whose expansion would grow
/// the text past max_policy_text_length stays unexpanded.
std::string expand_macros(SpfQuestions& questions, const std::string& address,
                          const std::string& domain, const std::string& local_part,
                          const std::string& record);

}  // namespace kalvora::spf
