#pragma once
// The 29 methods of DNSClass by name, as a late-bound caller (a script
// through IDispatch) reaches them: their arguments with the way each is
// passed, their result type, and one call path that takes the arguments as
// values and writes the by-reference ones the method changes back into
// them. The COM server's Invoke and the tests of the shared answer table
// both call through it. Nothing here depends on COM.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kalvora/dns_class.h"

namespace kalvora::com {

enum class ArgumentType { text, integer };

/// How a method's argument is declared.
struct ArgumentInfo {
  const char* name;
  ArgumentType type = ArgumentType::text;
  /// Passed by reference (the default of the interface) or ByVal.
  bool by_reference = true;
  /// The method may change the caller's variable (check_spf's domain,
  /// lookup_rbl's and lookup_rwl's remotehost, GetIPAddress's serrmsg).
  bool written_back = false;
  /// May be omitted; it then counts as empty text.
  bool optional = false;
};

enum class ResultType { text, array, boolean, variant };

struct MethodInfo {
  const char* name;
  std::span<const ArgumentInfo> arguments;
  ResultType result;
};

/// A value of an argument: text, or the 16-bit integer of is_in_range.
using ArgumentValue = std::variant<std::string, std::int16_t>;

/// What a method returns.
using MethodResult = std::variant<std::string, StringArray, bool, Variant>;

/// The methods in the order of the interface; the dispatch identifier of
/// a method is its index plus 1.
std::span<const MethodInfo> methods();

/// The index of the method called `name`, in any letter case.
std::optional<std::size_t> find_method(std::string_view name);

/// Calls the method at `index` of `object`. `arguments` holds one value of
/// the declared type per argument (omitted optional ones as ""); after the
/// call the by-reference arguments the method changes hold its new values.
MethodResult call_method(DNSClass& object, std::size_t index,
                         std::vector<ArgumentValue>& arguments);

}  // namespace kalvora::com
