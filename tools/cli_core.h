#pragma once
// The command-line tool without its main(): turning command lines and batch
// lines into calls of DNSClass, making them and rendering their results.

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json_bytes.h"
#include "method_table.h"

namespace kalvora::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitUsage = 2;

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
/// line, nothing for Empty.
std::string render_plain(const Result& result);

/// The result as JSON: a string, true or false, an array of strings, null.
Json result_to_json(const Result& result);

/// {"method": ..., "result": ..., "args": [...]} after the call.
Json call_to_json(const Call& call, const Result& result);

/// {"error": ...}
Json error_to_json(std::string_view message);

/// The answer line (without its newline) for one batch line, or nothing for
/// a blank line, which is skipped.
std::optional<std::string> answer_batch_line(DNSClass& dns, std::string_view line);

/// Answers each line of `in` on `out` with one object kept for the whole run;
/// every answer is flushed at once so that a host can talk to the tool line
/// by line.
void run_batch(std::istream& in, std::ostream& out);

/// The usage lines and every method with its arguments, one per line.
std::string help_text();

/// The whole tool; `args` excludes the program name. Returns the exit code.
int run_command_line(std::span<const std::string> args, std::istream& in, std::ostream& out,
                     std::ostream& err);

}  // namespace kalvora::cli
