#pragma once
// The 29 methods of DNSClass as the tool sees them: the library's method
// table, with the arguments a command line may leave off and how one call
// is made on an object.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kalvora/methods.h"

namespace kalvora::cli {

using ArgumentType = MethodArgumentType;
using ArgumentInfo = MethodArgument;

/// One argument as it is handed to a method and as it stands after the call.
using Argument = MethodArgumentValue;

/// What a method returns; a Variant is flattened into Empty (monostate), a
/// text or an array.
using Result = std::variant<std::monostate, std::string, bool, StringArray>;

struct MethodInfo {
  std::string_view name;
  /// What the method answers, in one line for --help.
  std::string_view description;
  std::span<const ArgumentInfo> arguments;
  // The arguments from this index on may be left out (trailing ones first):
  // those the interface marks optional, and the policies and the action at
  // the end of an evaluation, which then count as "".
  std::size_t required_count;
  /// The result is an address list of N + 1 entries, the last repeating the
  /// N-th ([] or [""] for none).
  bool address_list = false;
  const Method* method;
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

/// Calls the method with `arguments`, from required_count to all of its
/// arguments, each of its declared type. A policy or action left off is
/// passed as "" and stands in `arguments` afterwards as given; an optional
/// argument left off stays left off.
Result invoke(DNSClass& dns, const MethodInfo& method, std::vector<Argument>& arguments);

}  // namespace kalvora::cli
