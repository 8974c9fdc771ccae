/*
 * Hands out one resolver state per thread and remembers names that gave no answer, both in slots
 * and in a case-folded set.
 */
#include "resolver/resolver_state.h"

#include "text/text_rules.h"

namespace kalvora {

ExchangeCounters exchange_counters() { return resolver::resolver_state().counters; }

namespace resolver {

ResolverState& resolver_state() {
  thread_local ResolverState state;
  return state;
}

bool NoAnswerList::holds(const std::string& name) const {
  // An empty name never matches: empty slots are not recorded names.
  return !name.empty() && folded_names_.contains(text::lower_cp1252(name));
}

void NoAnswerList::record(const std::string& name) {
  if (slots_.empty()) slots_.assign(2, std::string());
  // With n names the size is n + 2: the 999th still passes (1000 - 1 < 1000), the 1000th empties
  // both containers and becomes the first name.
  if (slots_.size() - 1 < 1000) {
    slots_[slots_.size() - 2] = name;
    slots_.emplace_back();
  } else {
    slots_.assign({name, std::string(), std::string()});
    folded_names_.clear();
  }
  if (!name.empty()) folded_names_.insert(text::lower_cp1252(name));
}

}  // namespace resolver
}  // namespace kalvora
