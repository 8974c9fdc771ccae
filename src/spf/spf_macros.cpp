#include "spf/spf_macros.h"

#include <optional>
#include <utility>
#include <vector>
#include <string_view>

#include "resolver/reverse.h"
#include "spf/spf_record.h"
#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

std::size_t occurrences(std::string_view text, std::string_view form) {
  std::size_t count = 0;
  for (std::size_t found = text.find(form); found != std::string_view::npos;
       found = text.find(form, found + form.size())) {
    ++count;
  }
  return count;
}

// Every occurrence of `form` becomes `value`, in one pass; a value is
// searched again only by the later forms. A form whose values would grow
// the text past the limit stays as written (a value may itself hold
// macros, so a hostile sender could otherwise multiply the text at every
// step).
void expand_form(std::string& text, std::string_view form, std::string_view value) {
  std::size_t count = occurrences(text, form);
  if (count == 0) return;
  if (value.size() > form.size()) {
    std::size_t room = text.size() < max_policy_text_length ? max_policy_text_length - text.size() : 0;
    if (value.size() - form.size() > room / count) return;
  }
  text::replace_all(text, form, value);
}

std::string with_dots_for(std::string_view text, char replaced) {
  std::string dotted(text);
  for (char& c : dotted) {
    if (c == replaced) c = '.';
  }
  return dotted;
}

// The last `count` labels of a name joined by "."; nothing when it has
// fewer.
std::optional<std::string> last_labels(std::string_view name, std::size_t count) {
  std::vector<std::string_view> labels = text::split_at(name, '.');
  if (labels.size() < count) return std::nullopt;
  std::size_t first = labels.size() - count;
  std::string joined(labels[first]);
  for (std::size_t i = first + 1; i < labels.size(); ++i) {
    joined.push_back('.');
    joined.append(labels[i]);
  }
  return joined;
}

// "%{x2}" and "%{x1}" for the letter of `two` and `one`: the last two
// labels and the last label of the name. A value that cannot be computed
// or is empty leaves its form in the text.
void expand_label_forms(std::string& text, std::string_view name, std::string_view two,
                        std::string_view one) {
  for (auto [form, count] : {std::pair{two, std::size_t{2}}, std::pair{one, std::size_t{1}}}) {
    if (text.find(form.substr(0, form.size() - 1)) == std::string::npos) continue;
    std::optional<std::string> value = last_labels(name, count);
    if (value && !value->empty()) expand_form(text, form, *value);
  }
}

void expand_local_part_forms(std::string& text, const std::string& local_part) {
  expand_form(text, "%{l}", local_part);
  expand_form(text, "%{l-}", with_dots_for(local_part, '-'));
  std::string plus_dotted = with_dots_for(local_part, '+');
  expand_form(text, "%{l+}", plus_dotted);
  std::string_view first_piece = std::string_view(plus_dotted).substr(0, plus_dotted.find('.'));
  if (!first_piece.empty()) expand_form(text, "%{l1r+}", first_piece);
}

}  // namespace

std::string expand_macros(SpfQuestions& questions, const std::string& address,
                          const std::string& domain, const std::string& local_part,
                          const std::string& record) {
  std::string text = text::lower_cp1252(record);
  if (record.find('{') == std::string::npos) return text;

  expand_form(text, "%{v}", "in-addr");
  if (!domain.empty() && !local_part.empty()) expand_form(text, "%{s}", local_part + "@" + domain);
  if (!domain.empty()) {
    for (std::string_view form : {"%{o}", "%{d}", "%{h}", "%{r}"}) expand_form(text, form, domain);
  }
  if (!address.empty()) {
    expand_form(text, "%{i}", address);
    expand_form(text, "%{ir}", resolver::reverse_ip_octets(address).value_or(""));
  }
  if (!local_part.empty()) expand_local_part_forms(text, local_part);
  expand_label_forms(text, domain, "%{o2}", "%{o1}");
  expand_label_forms(text, domain, "%{d2}", "%{d1}");
  if (!address.empty() && text.find("%{p") != std::string::npos) {
    std::string name = questions.PTR_Query(address);
    expand_form(text, "%{p}", name);
    expand_label_forms(text, name, "%{p2}", "%{p1}");
  }
  return text;
}

}  // namespace kalvora::spf
