#include "method_table.h"

#include <algorithm>

#include "tool_text.h"

namespace kalvora::cli {

namespace {

// The count of leading arguments a command line must give: the trailing
// ones that may be left out are those the interface marks optional and
// those whose empty text means none given.
std::size_t required_count_of(std::span<const ArgumentInfo> arguments) {
  std::size_t count = arguments.size();
  while (count > 0 && (arguments[count - 1].optional || arguments[count - 1].empty_means_none))
    --count;
  return count;
}

std::vector<MethodInfo> build_table() {
  std::vector<MethodInfo> table;
  for (const Method& method : dns_class_methods()) {
    table.push_back({method.name, method.description, method.arguments,
                     required_count_of(method.arguments),
                     method.result == MethodResultType::array, &method});
  }
  return table;
}

Result flattened(MethodResult result) {
  if (auto* text = std::get_if<std::string>(&result)) return std::move(*text);
  if (auto* array = std::get_if<StringArray>(&result)) return std::move(*array);
  if (auto* boolean = std::get_if<bool>(&result)) return *boolean;
  const Variant& value = std::get<Variant>(result);
  if (value.is_string()) return value.as_string();
  if (value.is_array()) return value.as_array();
  return std::monostate{};
}

std::string argument_label(const ArgumentInfo& argument) {
  std::string label(argument.name);
  if (argument.type == ArgumentType::integer) label += ":integer";
  if (argument.written_back) label += ":inout";
  return label;
}

}  // namespace

std::span<const MethodInfo> method_table() {
  // Built on the first call and kept until the program ends; the language makes this
  // initialization safe between threads. The vector is const, so spans and row pointers handed out
  // stay valid.
  static const std::vector<MethodInfo> table = build_table();
  return table;
}

// Letter case counts here: "ptr_query" finds nothing, although nearest_method() gives PTR_Query
// for it at distance 0.
const MethodInfo* find_method(std::string_view name) {
  auto table = method_table();
  auto found =
      std::find_if(table.begin(), table.end(), [&](const MethodInfo& m) { return m.name == name; });
  return found == table.end() ? nullptr : &*found;
}

namespace {

// Letters to change, add or remove to turn one name into the other, with
// letter case ignored.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      bool same = lower_ascii(a[i - 1]) == lower_ascii(b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

const MethodInfo* nearest_method(std::string_view name) {
  // A method name is typed, not guessed: a bounded input keeps the work
  // small, and beyond a third of the name's letters it was no typing slip.
  constexpr std::size_t longest_considered = 64;
  if (name.empty() || name.size() > longest_considered) return nullptr;
  const MethodInfo* nearest = nullptr;
  // One more than the largest distance accepted, as the test below is strict. Six letters give 3,
  // so up to 2 changes pass; 22 letters give 8, so up to 7 pass.
  std::size_t best = std::max<std::size_t>(2, name.size() / 3) + 1;
  for (const MethodInfo& method : method_table()) {
    std::size_t distance = edit_distance(name, method.name);
    // A tie keeps the earlier row: "lookup_rl" is one letter from both lookup_rbl and lookup_rwl,
    // and gives lookup_rbl.
    if (distance < best) {
      best = distance;
      // The loop variable is a reference, so this points into the static table and outlives the
      // loop.
      nearest = &method;
    }
  }
  return nearest;
}

Result invoke(DNSClass& dns, const MethodInfo& method, std::vector<Argument>& arguments) {
  std::vector<Argument> values = arguments;
  values.resize(method.arguments.size(), std::string());
  Result result = flattened(method.method->call(dns, values));
  // The policies and the action left off were given as ""; an optional
  // argument left off (GetIPAddress's serrmsg) was not given at all.
  std::size_t given = arguments.size();
  while (given < values.size() && !method.arguments[given].optional) ++given;
  values.resize(given);
  arguments = std::move(values);
  return result;
}

// Optional arguments are nested, because one can be given only when those before it are: "eval_spf
// domain ipnumber [default_spf [alt_spf [action]]]".
std::string signature(const MethodInfo& method) {
  std::string line(method.name);
  std::size_t open_brackets = 0;
  for (std::size_t i = 0; i < method.arguments.size(); ++i) {
    line += ' ';
    if (i >= method.required_count) {
      line += '[';
      ++open_brackets;
    }
    line += argument_label(method.arguments[i]);
  }
  // Closes every bracket at the end of the line; with no optional argument the count is 0 and
  // nothing is added.
  line.append(open_brackets, ']');
  return line;
}

}  // namespace kalvora::cli
