#include "netutil/ipv4.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>

#include "text/text_rules.h"

namespace kalvora::netutil {
namespace {

// RE2 matches the pattern in time linear in the text; bytes are Latin-1
// characters, so "\b" and "\d" are the ASCII classes whatever the input
// holds.
const RE2& dotted_quad() {
  thread_local const RE2 compiled(
      re2::StringPiece(dotted_quad_pattern.data(), dotted_quad_pattern.size()), [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        return options;
      }());
  return compiled;
}

bool is_decimal_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

double field_value(std::string_view field) {
  double value = 0;
  for (char c : field) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

bool is_valid_ip(std::string_view ip) {
  return RE2::PartialMatch(re2::StringPiece(ip.data(), ip.size()), dotted_quad());
}

double address_value(std::string_view ip) {
  double value = 0;
  std::size_t start = 0;
  for (int field = 0; field < 4; ++field) {
    std::size_t dot = ip.find('.', start);
    if (dot == std::string_view::npos && field < 3) return 0;
    std::string_view text = text::trim_spaces(ip.substr(start, dot - start));
    if (!is_decimal_digits(text)) return 0;
    value = value * 256 + field_value(text);
    start = dot + 1;
  }
  return value;
}

bool is_in_range(std::string_view ipnumber, std::string_view ipmask, std::int16_t range) {
  if (ipnumber.empty() || ipmask.empty() || range < 0) return false;
  if (!is_valid_ip(ipnumber) || !is_valid_ip(ipmask)) return false;
  double address = address_value(ipnumber);
  double base = address_value(ipmask);
  // Above 32 the range is the base address alone, as at 32; a host size
  // of 2^(32 - range) would reach zero for long prefixes and turn every
  // comparison false.
  double host_size = std::exp2(32.0 - std::min<std::int16_t>(range, 32));
  double start = base - std::fmod(base, host_size);
  double span = std::max(host_size - 1, 0.0);
  return start <= address && address <= start + span;
}

std::optional<std::int16_t> read_prefix_length(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > 32768) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > 32767) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

}  // namespace kalvora::netutil
