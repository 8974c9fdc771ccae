/*
 * Turns command-line texts or one JSON batch line into a typed call, makes the call through the
 * method table and renders what came back as text or JSON. Both sources end in build_call() and
 * differ only in the function that converts one argument. A failure travels as a message in
 * ParsedCall, so its call member must be checked before perform(). perform() passes the call's own
 * arguments to the method, so call_to_json() has to run after it to show what the method left in
 * them.
 */
#include "cli_core.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace kalvora::cli {

namespace {

ParsedCall failure(std::string message) { return {std::nullopt, std::move(message)}; }

std::string usage_of(const MethodInfo& method) { return "usage: " + signature(method); }

std::string unknown_method_error(std::string_view name) {
  std::string message = "unknown method \"" + std::string(name) + "\"";
  if (const MethodInfo* nearest = nearest_method(name))
    message += " (did you mean \"" + std::string(nearest->name) + "\"?)";
  return message + "; kalvora --help lists the methods";
}

// Arguments can be left out only from the end. The upper bound also keeps build_call() inside
// method.arguments.
bool count_fits(const MethodInfo& method, std::size_t count) {
  return count >= method.required_count && count <= method.arguments.size();
}

std::string count_error(const MethodInfo& method, std::size_t count) {
  std::string expected = std::to_string(method.arguments.size());
  // With 2 of 4 arguments required the text becomes "2 to 4"; with all 4 required it stays "4".
  if (method.required_count != method.arguments.size())
    expected = std::to_string(method.required_count) + " to " + expected;
  return std::string(method.name) + " takes " + expected + " argument(s), got " +
         std::to_string(count) + "; " + usage_of(method);
}

std::string integer_error(const MethodInfo& method, const ArgumentInfo& argument) {
  return std::string(method.name) + ": " + std::string(argument.name) +
         " must be a whole number from -32768 to 32767; " + usage_of(method);
}

std::string text_error(const MethodInfo& method, const ArgumentInfo& argument) {
  return std::string(method.name) + ": " + std::string(argument.name) +
         " must be a string of code points up to U+00FF; " + usage_of(method);
}

std::optional<std::int16_t> json_integer(const Json& value) {
  // The unsigned test comes first because is_number_integer() is true for unsigned values too, and
  // a huge one read as int64 would wrap: 18446744073709551615 would become -1 and pass the range
  // check.
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int16_t>::max()))
      return std::nullopt;
    return static_cast<std::int16_t>(number);
  }
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number < std::numeric_limits<std::int16_t>::min() ||
        number > std::numeric_limits<std::int16_t>::max())
      return std::nullopt;
    return static_cast<std::int16_t>(number);
  }
  // A string such as "25" counts as the number, under the same rules as on the command line. A
  // JSON number with a fraction, such as 5.0, matches neither branch above.
  if (auto text = json_to_bytes(value)) return parse_integer_text(*text);
  return std::nullopt;
}

// One batch argument converted to the type the method declares for it.
std::optional<Argument> argument_from_json(const ArgumentInfo& info, const Json& value) {
  if (info.type == ArgumentType::integer) {
    if (auto number = json_integer(value)) return Argument(*number);
    return std::nullopt;
  }
  if (auto text = json_to_bytes(value)) return Argument(std::move(*text));
  return std::nullopt;
}

std::optional<Argument> argument_from_text(const ArgumentInfo& info, const std::string& text) {
  if (info.type == ArgumentType::integer) {
    if (auto number = parse_integer_text(text)) return Argument(*number);
    return std::nullopt;
  }
  // A text argument is taken byte for byte, so from the command line only an integer argument can
  // fail to convert.
  return Argument(text);
}

std::string conversion_error(const MethodInfo& method, const ArgumentInfo& info) {
  return info.type == ArgumentType::integer ? integer_error(method, info)
                                            : text_error(method, info);
}

// Builds the call from the raw arguments, whatever their source, with
// `convert` turning one raw argument into its typed value.
template <typename Raw, typename Convert>
ParsedCall build_call(const MethodInfo& method, std::span<const Raw> raw, Convert convert) {
  // The count is checked before any conversion, since the loop uses i as an index into
  // method.arguments.
  if (!count_fits(method, raw.size())) return failure(count_error(method, raw.size()));
  // The call points to the method's entry instead of copying it, so the entry must outlive the
  // call.
  Call call{&method, {}};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const ArgumentInfo& info = method.arguments[i];
    auto argument = convert(info, raw[i]);
    // The first argument that does not convert ends the build, so one message is given even when
    // several are wrong.
    if (!argument) return failure(conversion_error(method, info));
    call.arguments.push_back(std::move(*argument));
  }
  return {std::move(call), {}};
}

Json argument_to_json(const Argument& argument) {
  if (const auto* number = std::get_if<std::int16_t>(&argument)) return Json(*number);
  // Whatever is not an integer must hold a string here; std::get throws otherwise.
  return bytes_to_json(std::get<std::string>(argument));
}

}  // namespace

std::optional<std::int16_t> parse_integer_text(std::string_view text) {
  std::int16_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars skips no blanks and takes no "+". "12x" stops before the end, "40000" gives a range
  // error and "" an invalid-argument error, so all three yield nothing.
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

ParsedCall call_from_texts(std::string_view method_name, std::span<const std::string> texts) {
  const MethodInfo* method = find_method(method_name);
  if (method == nullptr) return failure(unknown_method_error(method_name));
  return build_call(*method, texts, argument_from_text);
}

ParsedCall call_from_batch_line(std::string_view line) {
  // With exceptions off, a malformed line comes back as a discarded value, which becomes an
  // ordinary error for that line.
  Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return failure("not valid JSON");
  if (!parsed.is_array()) return failure("not a JSON array [\"METHOD\", \"arg1\", ...]");
  // This check must precede front(), which may not be called on an empty array.
  if (parsed.empty()) return failure("empty array: no method given");
  auto name = json_to_bytes(parsed.front());
  if (!name) return failure("the method name must be a string");
  const MethodInfo* method = find_method(*name);
  if (method == nullptr) return failure(unknown_method_error(*name));
  // The span needs contiguous elements, so those after the method name are copied; the vector must
  // live until build_call() returns.
  std::vector<Json> raw(parsed.begin() + 1, parsed.end());
  return build_call(*method, std::span<const Json>(raw), argument_from_json);
}

// call.method must not be null: it is dereferenced unchecked. The build functions set it in each
// call they return.
Result perform(DNSClass& dns, Call& call) { return invoke(dns, *call.method, call.arguments); }

std::string render_plain(const Result& result, bool address_list) {
  if (const auto* text = std::get_if<std::string>(&result)) return *text + "\n";
  if (const auto* boolean = std::get_if<bool>(&result)) return *boolean ? "True\n" : "False\n";
  std::string lines;
  const auto* array = std::get_if<StringArray>(&result);
  // A result that is neither text, Boolean nor array prints nothing, not even a newline.
  if (array == nullptr) return lines;
  // N items come as N + 1 entries and none as [] or [""]: one line per item
  // keeps `wc -l` and shell loops right.
  std::size_t shown = array->size();
  // [a, b, b] has size 3 and shows 2 lines. The order matters for ["", ""]: it first shrinks to 1,
  // and the next test then finds the empty front and shows nothing.
  if (address_list && shown >= 2) shown -= 1;
  if (address_list && shown == 1 && array->front().empty()) shown = 0;
  for (std::size_t i = 0; i < shown; ++i) lines += (*array)[i] + "\n";
  return lines;
}

Json result_to_json(const Result& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return bytes_to_json(*text);
  if (const auto* boolean = std::get_if<bool>(&result)) return Json(*boolean);
  if (const auto* array = std::get_if<StringArray>(&result)) {
    Json elements = Json::array();
    // Elements are listed as they came, so an address list keeps its repeated last entry here,
    // unlike in render_plain().
    for (const std::string& element : *array) elements.push_back(bytes_to_json(element));
    return elements;
  }
  return Json(nullptr);
}

Json call_to_json(const Call& call, const Result& result,
                  const std::vector<std::string>& problems) {
  Json args = Json::array();
  for (const Argument& argument : call.arguments) args.push_back(argument_to_json(argument));
  Json object = Json::object();
  object["method"] = bytes_to_json(call.method->name);
  object["result"] = result_to_json(result);
  object["args"] = std::move(args);
  // The key is left out when there are no problems, so its presence alone tells a reader that
  // something went wrong.
  if (!problems.empty()) {
    Json listed = Json::array();
    for (const std::string& problem : problems) listed.push_back(bytes_to_json(problem));
    object["problems"] = std::move(listed);
  }
  return object;
}

Json error_to_json(std::string_view message) {
  Json object = Json::object();
  object["error"] = bytes_to_json(message);
  return object;
}

}  // namespace kalvora::cli
