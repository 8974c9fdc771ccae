#pragma once
// The COM server's view of the methods of DNSClass: the library's one
// method table, reached as IDispatch reaches it (a script spells a name in
// any letter case; a dispatch identifier is an index plus 1). The server's
// Invoke and the tests of the shared answer table both call through it.
// Nothing here depends on COM.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kalvora/methods.h"

namespace kalvora::com {

using ArgumentType = MethodArgumentType;
using ArgumentInfo = MethodArgument;
using ResultType = MethodResultType;
using MethodInfo = Method;
using ArgumentValue = MethodArgumentValue;
using kalvora::MethodResult;

/// The methods in the order of the interface.
std::span<const MethodInfo> methods();

/// The index of the method called `name`, in any letter case.
std::optional<std::size_t> find_method(std::string_view name);

/// Calls the method at `index` of `object`. `arguments` holds one value of
/// the declared type per argument (omitted optional ones as ""); after the
/// call the by-reference arguments the method changes hold its new values.
MethodResult call_method(DNSClass& object, std::size_t index,
                         std::vector<ArgumentValue>& arguments);

}  // namespace kalvora::com
