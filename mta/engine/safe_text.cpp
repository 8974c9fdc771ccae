/*
 * Makes outside text fit for log lines, header fields and milter replies. Log values keep
 * unprintable bytes as hex escapes, while header values lose them to "?". header_property_value
 * builds on header_text, so it quotes only printable bytes; both folded-body functions share
 * refolded and differ only in the fold they pass. milter_reply_text doubles percent signs and
 * leaves other bytes alone.
 */
#include "engine/safe_text.h"

namespace kalvora::mta {
namespace {

bool printable(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// RFC 2045 token characters, and "@" and "." that addresses need; a value
// made of these needs no quotes in an Authentication-Results field.
bool token_character(unsigned char c) {
  if (!printable(c) || c == ' ') return false;
  static constexpr std::string_view specials = "()<>,;:\\\"/[]?=";
  return specials.find(static_cast<char>(c)) == std::string_view::npos;
}

}  // namespace

bool is_printable(std::string_view text) {
  for (const char c : text) {
    if (!printable(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string log_value(std::string_view text, std::size_t limit) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  const std::size_t shown = text.size() < limit ? text.size() : limit;
  for (std::size_t i = 0; i < shown; ++i) {
    // Unsigned, because a negative char would give a wrong index into hex.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (printable(c)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      // A line feed, 0x0a, splits into 0 and 10 and is written \x0a.
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  // The limit counts input bytes, so escapes can make the result about four times as long.
  if (shown < text.size()) out += "...";
  out += '"';
  return out;
}

std::string header_text(std::string_view text, std::size_t limit) {
  std::string out;
  const std::size_t shown = text.size() < limit ? text.size() : limit;
  out.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += printable(c) ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string header_property_value(std::string_view text, std::size_t limit) {
  const std::string plain = header_text(text, limit);
  bool token = !plain.empty();
  for (const char c : plain) token = token && token_character(static_cast<unsigned char>(c));
  if (token) return plain;
  std::string quoted = "\"";
  for (const char c : plain) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

namespace {

// The value of "Name: value": what follows the first colon and the blanks
// and folds after it.
std::string_view field_value(std::string_view field) {
  const auto colon = field.find(':');
  // Without a colon the whole text counts as the value.
  std::string_view value = colon == std::string_view::npos ? field : field.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t' || value.front() == '\r' ||
                            value.front() == '\n')) {
    value.remove_prefix(1);
  }
  return value;
}

// The value with each CR LF fold before a blank written as `fold`.
std::string refolded(std::string_view field, std::string_view fold) {
  const std::string_view value = field_value(field);
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    const bool folds = c == '\r' && i + 2 < value.size() && value[i + 1] == '\n' &&
                       (value[i + 2] == ' ' || value[i + 2] == '\t');
    if (folds) {
      out += fold;
      i += 2;
    } else {
      out += printable(c) ? static_cast<char>(c) : '?';
    }
  }
  return out;
}

}  // namespace

std::string unfolded_body(std::string_view field) { return refolded(field, " "); }

std::string milter_folded_body(std::string_view field) { return refolded(field, "\n\t"); }

std::string milter_reply_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

}  // namespace kalvora::mta
