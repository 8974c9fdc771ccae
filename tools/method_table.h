#pragma once
// The 29 methods of DNSClass as the tool sees them: their names, their
// arguments in order and how one call is made on an object.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kalvora/dns_class.h"

namespace kalvora::cli {

enum class ArgumentType { Text, Integer };

struct ArgumentInfo {
  std::string_view name;
  ArgumentType type = ArgumentType::Text;
  // The method writes a new value into the caller's variable.
  bool written_back = false;
};

/// One argument as it is handed to a method and as it stands after the call.
using Argument = std::variant<std::string, std::int16_t>;

/// What a method returns; a Variant is flattened into Empty (monostate), a
/// text or an array.
using Result = std::variant<std::monostate, std::string, bool, StringArray>;

using Invoker = Result (*)(DNSClass&, std::vector<Argument>&);

struct MethodInfo {
  std::string_view name;
  /// What the method answers, in one line for --help.
  std::string_view description;
  std::vector<ArgumentInfo> arguments;
  // The arguments from this index on may be left out (trailing ones first).
  std::size_t required_count;
  // Called only with a count from required_count to arguments.size() and
  // with each argument of its declared type.
  Invoker invoke;
  /// The result is an address list of N + 1 entries, the last repeating the
  /// N-th ([] or [""] for none).
  bool address_list = false;
};

/// All methods, in the order of the interface of DNSClass.
std::span<const MethodInfo> method_table();

/// The method of that exact name, or nullptr.
const MethodInfo* find_method(std::string_view name);

/// The method whose name is nearest to `name` regardless of letter case
/// (fewest letters to change, add or remove), or nullptr when none is near
/// enough to be what was meant.
const MethodInfo* nearest_method(std::string_view name);

/// "name arg1 arg2 ..." with optional arguments in brackets and
/// ":integer" / ":inout" after integer and written-back arguments.
std::string signature(const MethodInfo& method);

}  // namespace kalvora::cli
