#pragma once
// Calls of DNSClass as the tool makes them: built from command-line texts or
// batch lines, made on an object, and rendered as text or JSON.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_bytes.h"
#include "method_table.h"

namespace kalvora::cli {

/// One call ready to be made: the method and its arguments, converted to
/// their types. After perform() the arguments hold what the method left in
/// them.
struct Call {
  const MethodInfo* method = nullptr;
  std::vector<Argument> arguments;
};

/// A call, or the reason why none could be built (call is then empty).
struct ParsedCall {
  std::optional<Call> call;
  std::string error;
};

/// A whole number from -32768 to 32767 written in decimal with nothing
/// around it, or nothing.
std::optional<std::int16_t> parse_integer_text(std::string_view text);

/// A call from a method name and its arguments as texts.
ParsedCall call_from_texts(std::string_view method_name, std::span<const std::string> texts);

/// A call from one batch line, a JSON array ["METHOD", "arg1", ...].
ParsedCall call_from_batch_line(std::string_view line);

/// Makes the call on the object; the call's arguments are updated in place.
Result perform(DNSClass& dns, Call& call);

/// A text and its newline, True or False, each array element on its own
/// line, nothing for Empty. An address list (N + 1 entries, the last
/// repeating the N-th) shows each of its N items once, and nothing for none.
std::string render_plain(const Result& result, bool address_list = false);

/// The result as JSON: a string, true or false, an array of strings, null.
Json result_to_json(const Result& result);

/// {"method": ..., "result": ..., "args": [...]} after the call, and
/// "problems": [...] when `problems` is not empty.
Json call_to_json(const Call& call, const Result& result,
                  const std::vector<std::string>& problems = {});

/// {"error": ...}
Json error_to_json(std::string_view message);

}  // namespace kalvora::cli
