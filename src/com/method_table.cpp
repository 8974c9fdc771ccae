#include "com/method_table.h"

#include <stdexcept>

#include "text/text_rules.h"

namespace kalvora::com {

std::span<const MethodInfo> methods() { return dns_class_methods(); }

std::optional<std::size_t> find_method(std::string_view name) {
  std::span<const MethodInfo> table = methods();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (text::equal_ignoring_ascii_case(table[i].name, name)) return i;
  }
  return std::nullopt;
}

MethodResult call_method(DNSClass& object, std::size_t index,
                         std::vector<ArgumentValue>& arguments) {
  std::span<const MethodInfo> table = methods();
  if (index >= table.size()) throw std::out_of_range("no method at that dispatch index");
  return table[index].call(object, arguments);
}

}  // namespace kalvora::com
