#include "headers/header_fields.h"

#include <algorithm>
#include <string>

#include "headers/header_patterns.h"
#include "headers/headers_state.h"
#include "text/text_rules.h"

namespace kalvora::headers {
namespace {

constexpr std::string_view crlf = "\r\n";

// The first line of a value, trimmed; a value on one line is left as it is.
std::string_view first_line(std::string_view value) {
  std::size_t end = value.find(crlf);
  if (end == std::string_view::npos) return value;
  return text::trim_spaces(value.substr(0, end));
}

std::string_view read_field_value(std::string_view header, std::string_view name) {
  if (header.empty() || name.empty()) return {};
  const std::string field_start = std::string(crlf) + std::string(name);
  std::size_t at = text::find_ignoring_case(header, field_start);
  if (at != std::string_view::npos) {
    std::string_view value = text::trim_spaces(header.substr(at + field_start.size()));
    // A value that starts on the next line (a folded field) is read from
    // there; a lone LF or CR before it goes too.
    if (value.starts_with(crlf)) value.remove_prefix(crlf.size());
    if (value.starts_with('\n')) value.remove_prefix(1);
    if (value.starts_with('\r')) value.remove_prefix(1);
    return first_line(value);
  }
  // No line starts with the name: the first occurrence anywhere, which also
  // finds a field on the very first line.
  at = text::find_ignoring_case(header, name);
  if (at == std::string_view::npos) return {};
  return first_line(text::trim_spaces(header.substr(at + name.size())));
}

// An address written as a display name and "<address>" (or the
// bracketed value of a field) keeps what follows the first "<", without
// any angle brackets.
std::string without_angle_brackets(std::string candidate) {
  std::size_t open = candidate.find('<');
  if (open == std::string::npos) return candidate;
  candidate.erase(0, open + 1);
  std::erase_if(candidate, [](char c) { return c == '<' || c == '>'; });
  return candidate;
}

}  // namespace

std::string_view header_section(std::string_view text) {
  std::size_t end = text.find("\r\n\r\n");
  if (end == std::string_view::npos) return text;
  return text::trim_spaces(text.substr(0, end));
}

std::string get_header_value(std::string_view headerblock, std::string_view ValueName) {
  HeaderValueMemo& memo = headers_state().header_value;
  if (headerblock == memo.headerblock && ValueName == memo.value_name) return memo.value;
  std::string value(read_field_value(headerblock, ValueName));
  memo.headerblock.assign(headerblock);
  memo.value_name.assign(ValueName);
  memo.value = value;
  return value;
}

std::string extract_header_mail(std::string_view headerblock, std::string_view ValueName) {
  if (headerblock.empty()) return "";
  std::size_t at = headerblock.find(ValueName);
  std::string_view search = at == std::string_view::npos ? headerblock : headerblock.substr(at);
  if (search.find('@') == std::string_view::npos) return "";
  // The address may stand on any later line: the search does not stop at
  // the end of the named field.
  std::string candidate = first_match(HeaderPattern::mail, search);
  if (candidate.empty()) candidate = get_header_value(headerblock, ValueName);
  return without_angle_brackets(std::move(candidate));
}

Variant extract_header_domain(std::string_view headerblock, std::string_view ValueName) {
  if (headerblock.find('@') == std::string_view::npos) return Variant(std::string());
  std::string mail = extract_header_mail(headerblock, ValueName);
  std::size_t at = mail.find('@');
  if (at == std::string::npos) return Variant(std::string());
  return Variant(mail.substr(at + 1));
}

}  // namespace kalvora::headers
