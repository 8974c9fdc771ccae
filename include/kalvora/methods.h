#pragma once
// The 29 methods of DNSClass as a late-bound caller reaches them by name (a
// script through IDispatch, a command line, a scripting bridge of a host):
// each method's arguments with the way each is passed, its result type, a
// one-line description, and one call path that takes the arguments as
// values and writes the by-reference ones the method changes back into
// them.

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "kalvora/dns_class.h"
#include "kalvora/export.h"
#include "kalvora/variant.h"

namespace kalvora {

enum class MethodArgumentType { text, integer };

/// How a method's argument is declared.
struct MethodArgument {
  const char* name;
  MethodArgumentType type = MethodArgumentType::text;
  /// Passed by reference (the default of the interface) or ByVal.
  bool by_reference = true;
  /// The method may change the caller's variable (check_spf's domain,
  /// lookup_rbl's and lookup_rwl's remotehost, GetIPAddress's serrmsg).
  bool written_back = false;
  /// The interface lets a caller omit it; it then counts as empty text.
  bool optional = false;
  /// Empty text stands for "none given" (a default or alternative policy,
  /// the action of an evaluation), so a caller that builds the call from
  /// fewer texts may leave it off at the end.
  bool empty_means_none = false;
};

/// What a method returns. Every array of the 29 methods is an address
/// list: N items come as N + 1 entries, the last repeating the N-th, and
/// none as [] or [""].
enum class MethodResultType { text, array, boolean, variant };

/// A value of an argument: text, or the 16-bit integer of is_in_range.
using MethodArgumentValue = std::variant<std::string, std::int16_t>;

/// What a method returns, by its result type.
using MethodResult = std::variant<std::string, StringArray, bool, Variant>;

/// Calls the method on an object. The arguments hold one value of the
/// declared type per argument (omitted ones as ""); afterwards the
/// written-back ones hold what the method left in them.
using MethodCall = MethodResult (*)(DNSClass& object, std::vector<MethodArgumentValue>& arguments);

struct Method {
  const char* name;
  /// What the method answers, in one line.
  const char* description;
  std::span<const MethodArgument> arguments;
  MethodResultType result;
  MethodCall call;
};

/// The 29 methods in the order of the interface; a script's dispatch
/// identifier of a method is its index plus 1.
KALVORA_API std::span<const Method> dns_class_methods();

}  // namespace kalvora
