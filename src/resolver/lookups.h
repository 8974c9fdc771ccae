#pragma once
// Address and mail-exchanger lookups on top of the exchange: the no-answer
// lists that spare repeated questions for names known to give nothing, and
// the list shapes the rest of the component works with. N addresses or
// hosts come back as N + 1 entries, the last repeating the N-th; nothing
// found is an empty list or the single entry "".

#include <string>

#include "kalvora/variant.h"
#include "resolver/no_answer_list.h"

namespace kalvora::resolver {

/// The calling thread's names known to have no address.
NoAnswerList& a_no_answer_names();
/// The calling thread's domains known to have no mail exchanger.
NoAnswerList& mx_no_answer_names();

/// The addresses of `name`; the single entry "" when the name is known to
/// have none, an empty list when a question just asked found none.
StringArray lookup_a(const std::string& name);
/// The mail exchangers of `domain` in order of preference.
StringArray lookup_mx(const std::string& domain);
/// The addresses of the mail exchangers of `domain`: the first host's as
/// they came, then every further address not yet present, in lower case.
StringArray lookup_mx_addresses(const std::string& domain);
/// The mail exchangers of `domain`, or of its last two labels when it has
/// none of its own.
StringArray mx_host_list(const std::string& domain);
bool lookup_has_mx(const std::string& domain);
/// The best mail exchanger of `name`. A name without records walks up the
/// machine's own domain: while the parent domain stands inside the name
/// after its first character, the first label is dropped and the rest asked.
std::string query_best_mx(const std::string& name);

}  // namespace kalvora::resolver
