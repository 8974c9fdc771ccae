#include "cli_core.h"

#include <charconv>
#include <cstdint>
#include <istream>
#include <limits>
#include <ostream>

namespace kalvora::cli {

namespace {

constexpr std::string_view kUsage =
    "usage: kalvora [--json] METHOD ARG...\n"
    "       kalvora --batch\n"
    "       kalvora --help\n";

ParsedCall failure(std::string message) { return {std::nullopt, std::move(message)}; }

std::string usage_of(const MethodInfo& method) { return "usage: " + signature(method); }

std::string unknown_method_error(std::string_view name) {
  return "unknown method \"" + std::string(name) + "\"; kalvora --help lists the methods";
}

bool count_fits(const MethodInfo& method, std::size_t count) {
  return count >= method.required_count && count <= method.arguments.size();
}

std::string count_error(const MethodInfo& method, std::size_t count) {
  std::string expected = std::to_string(method.arguments.size());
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
  if (auto text = json_to_bytes(value)) return parse_integer_text(*text);
  return std::nullopt;
}

// One batch argument converted to the type the method declares for it.
std::optional<Argument> argument_from_json(const ArgumentInfo& info, const Json& value) {
  if (info.type == ArgumentType::Integer) {
    if (auto number = json_integer(value)) return Argument(*number);
    return std::nullopt;
  }
  if (auto text = json_to_bytes(value)) return Argument(std::move(*text));
  return std::nullopt;
}

std::optional<Argument> argument_from_text(const ArgumentInfo& info, const std::string& text) {
  if (info.type == ArgumentType::Integer) {
    if (auto number = parse_integer_text(text)) return Argument(*number);
    return std::nullopt;
  }
  return Argument(text);
}

std::string conversion_error(const MethodInfo& method, const ArgumentInfo& info) {
  return info.type == ArgumentType::Integer ? integer_error(method, info)
                                            : text_error(method, info);
}

// Builds the call from the raw arguments, whatever their source, with
// `convert` turning one raw argument into its typed value.
template <typename Raw, typename Convert>
ParsedCall build_call(const MethodInfo& method, std::span<const Raw> raw, Convert convert) {
  if (!count_fits(method, raw.size())) return failure(count_error(method, raw.size()));
  Call call{&method, {}};
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const ArgumentInfo& info = method.arguments[i];
    auto argument = convert(info, raw[i]);
    if (!argument) return failure(conversion_error(method, info));
    call.arguments.push_back(std::move(*argument));
  }
  return {std::move(call), {}};
}

Json argument_to_json(const Argument& argument) {
  if (const auto* number = std::get_if<std::int16_t>(&argument)) return Json(*number);
  return bytes_to_json(std::get<std::string>(argument));
}

bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string method_lines() {
  std::string lines;
  for (const MethodInfo& method : method_table()) lines += signature(method) + "\n";
  return lines;
}

int usage_failure(std::ostream& err, std::string_view message) {
  err << "kalvora: " << message << "\n" << kUsage;
  return kExitUsage;
}

int run_one_call(std::span<const std::string> args, bool as_json, std::ostream& out,
                 std::ostream& err) {
  if (args.empty()) return usage_failure(err, "no method given");
  const std::string& name = args.front();
  if (name.starts_with("-")) return usage_failure(err, "unknown option \"" + name + "\"");
  ParsedCall parsed = call_from_texts(name, args.subspan(1));
  if (!parsed.call) {
    err << "kalvora: " << parsed.error << "\n";
    return kExitUsage;
  }
  DNSClass dns;
  Result result = perform(dns, *parsed.call);
  if (as_json)
    out << call_to_json(*parsed.call, result).dump() << "\n";
  else
    out << render_plain(result);
  out.flush();
  return kExitSuccess;
}

}  // namespace

std::optional<std::int16_t> parse_integer_text(std::string_view text) {
  std::int16_t value = 0;
  const char* end = text.data() + text.size();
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
  Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return failure("not valid JSON");
  if (!parsed.is_array()) return failure("not a JSON array [\"METHOD\", \"arg1\", ...]");
  if (parsed.empty()) return failure("empty array: no method given");
  auto name = json_to_bytes(parsed.front());
  if (!name) return failure("the method name must be a string");
  const MethodInfo* method = find_method(*name);
  if (method == nullptr) return failure(unknown_method_error(*name));
  std::vector<Json> raw(parsed.begin() + 1, parsed.end());
  return build_call(*method, std::span<const Json>(raw), argument_from_json);
}

Result perform(DNSClass& dns, Call& call) { return call.method->invoke(dns, call.arguments); }

std::string render_plain(const Result& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return *text + "\n";
  if (const auto* boolean = std::get_if<bool>(&result)) return *boolean ? "True\n" : "False\n";
  std::string lines;
  if (const auto* array = std::get_if<StringArray>(&result))
    for (const std::string& element : *array) lines += element + "\n";
  return lines;
}

Json result_to_json(const Result& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return bytes_to_json(*text);
  if (const auto* boolean = std::get_if<bool>(&result)) return Json(*boolean);
  if (const auto* array = std::get_if<StringArray>(&result)) {
    Json elements = Json::array();
    for (const std::string& element : *array) elements.push_back(bytes_to_json(element));
    return elements;
  }
  return Json(nullptr);
}

Json call_to_json(const Call& call, const Result& result) {
  Json args = Json::array();
  for (const Argument& argument : call.arguments) args.push_back(argument_to_json(argument));
  Json object = Json::object();
  object["method"] = bytes_to_json(call.method->name);
  object["result"] = result_to_json(result);
  object["args"] = std::move(args);
  return object;
}

Json error_to_json(std::string_view message) {
  Json object = Json::object();
  object["error"] = bytes_to_json(message);
  return object;
}

std::optional<std::string> answer_batch_line(DNSClass& dns, std::string_view line) {
  if (is_blank(line)) return std::nullopt;
  ParsedCall parsed = call_from_batch_line(line);
  if (!parsed.call) return error_to_json(parsed.error).dump();
  Result result = perform(dns, *parsed.call);
  return call_to_json(*parsed.call, result).dump();
}

void run_batch(std::istream& in, std::ostream& out) {
  DNSClass dns;
  std::string line;
  while (std::getline(in, line)) {
    if (auto answer = answer_batch_line(dns, line)) out << *answer << "\n" << std::flush;
  }
}

std::string help_text() {
  return std::string(kUsage) +
         "\nMethods and their arguments in order ([optional]; :integer a whole number from "
         "-32768 to 32767;\n:inout written by the call, its new value shown in \"args\" of "
         "--json and --batch):\n" +
         method_lines();
}

int run_command_line(std::span<const std::string> args, std::istream& in, std::ostream& out,
                     std::ostream& err) {
  if (args.empty()) return usage_failure(err, "no method given");
  const std::string& first = args.front();
  if (first == "--help" || first == "-h") {
    out << help_text();
    return kExitSuccess;
  }
  if (first == "--batch") {
    if (args.size() != 1) return usage_failure(err, "--batch takes no arguments");
    run_batch(in, out);
    return kExitSuccess;
  }
  if (first == "--json") return run_one_call(args.subspan(1), true, out, err);
  return run_one_call(args, false, out, err);
}

}  // namespace kalvora::cli
