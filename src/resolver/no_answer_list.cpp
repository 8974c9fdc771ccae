/*
 * Files each name under its Windows-1252 lower-cased form, so that looking up and recording meet
 * on one key whatever the letter case.
 */
#include "resolver/no_answer_list.h"

#include "text/text_rules.h"

namespace kalvora::resolver {

bool NoAnswerList::holds(const std::string& name) const {
  if (name.empty()) return false;
  auto found = folded_names_.find(text::lower_cp1252(name));
  if (found == folded_names_.end() || !found->second.usable()) return false;
  note_used(found->second);
  return true;
}

void NoAnswerList::record(const std::string& name, const Freshness& freshness) {
  if (recorded_ == most_names) {
    folded_names_.clear();
    recorded_ = 0;
  }
  ++recorded_;
  // A name recorded again takes the newer answer's lifetime.
  if (!name.empty()) folded_names_.insert_or_assign(text::lower_cp1252(name), freshness);
}

}  // namespace kalvora::resolver
