/*
 * Stores names folded to lower case, so recording and lookup meet on one spelling.
 */
#include "resolver/no_answer_list.h"

#include "text/text_rules.h"

namespace kalvora::resolver {

bool NoAnswerList::holds(const std::string& name) const {
  return !name.empty() && folded_names_.contains(text::lower_cp1252(name));
}

void NoAnswerList::record(const std::string& name) {
  if (recorded_ == most_names) {
    folded_names_.clear();
    // Reset before the increment, so the new name counts as the first.
    recorded_ = 0;
  }
  ++recorded_;
  if (!name.empty()) folded_names_.insert(text::lower_cp1252(name));
}

}  // namespace kalvora::resolver
