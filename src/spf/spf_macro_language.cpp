#include "spf/spf_macro_language.h"

#include <algorithm>
#include <vector>

#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

constexpr std::string_view delimiter_characters = ".-+,/_=";
constexpr std::size_t max_domain_length = 253;
// More parts than a name can have: a larger count keeps them all.
constexpr unsigned max_part_count = 128;
// A text of many macros over a long sender could grow without bound; no
// name or explanation of a real record comes near this. Past it a name
// keeps its tail, all that its cut to 253 characters can look at, and an
// explanation is refused.
constexpr std::size_t max_expansion_length = 16 * 1024;

bool is_letter_for(char letter, MacroPlace place) {
  switch (text::lower_ascii(letter)) {
    case 's': case 'l': case 'o': case 'd': case 'i': case 'p': case 'h': case 'v':
      return true;
    case 'c': case 'r': case 't':
      return place == MacroPlace::explanation;
    default:
      return false;
  }
}

bool is_literal(char c, MacroPlace place) {
  auto code = static_cast<unsigned char>(c);
  if (c == ' ') return place == MacroPlace::explanation;
  return code >= 0x21 && code <= 0x7e && c != '%';
}

struct MacroExpand {
  char letter = 0;
  unsigned keep = 0;  // 0: all parts
  bool reverse = false;
  std::string delimiters;
};

// Reads one "%..." item at `position` (which stands on the "%"); moves past
// it. For an escape the letter stays 0 and `escape` holds its text.
bool read_macro(std::string_view text, std::size_t& position, MacroPlace place,
                MacroExpand& macro, std::string& escape) {
  if (position + 1 >= text.size()) return false;
  char next = text[position + 1];
  if (next == '%' || next == '_' || next == '-') {
    escape = next == '%' ? "%" : next == '_' ? " " : "%20";
    position += 2;
    return true;
  }
  if (next != '{') return false;
  std::size_t at = position + 2;
  if (at >= text.size() || !is_letter_for(text[at], place)) return false;
  macro.letter = text[at++];
  std::size_t digits_start = at;
  unsigned keep = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    keep = std::min(keep * 10 + static_cast<unsigned>(text[at] - '0'), max_part_count);
    ++at;
  }
  // RFC 7208 7.1: a part count, when given, is not zero.
  if (at > digits_start && keep == 0) return false;
  macro.keep = keep;
  if (at < text.size() && (text[at] == 'r' || text[at] == 'R')) {
    macro.reverse = true;
    ++at;
  }
  while (at < text.size() && delimiter_characters.find(text[at]) != std::string_view::npos) {
    macro.delimiters.push_back(text[at++]);
  }
  if (at >= text.size() || text[at] != '}') return false;
  position = at + 1;
  return true;
}

// URL escaping of RFC 7208 7.3: everything but the unreserved characters
// of RFC 3986.
std::string url_escaped(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string escaped;
  for (char c : value) {
    auto code = static_cast<unsigned char>(c);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      escaped.push_back(c);
    } else {
      escaped.push_back('%');
      escaped.push_back(hex[code >> 4]);
      escaped.push_back(hex[code & 0xf]);
    }
  }
  return escaped;
}

std::string letter_value(char letter, const MacroValues& values) {
  switch (text::lower_ascii(letter)) {
    case 's': return values.sender;
    case 'l': return values.local_part;
    case 'o': return values.sender_domain;
    case 'd': return values.domain;
    case 'i':
      return values.client.v6 ? netutil::dotted_nibbles(values.client)
                               : netutil::format_ip(values.client);
    case 'p': return values.validated_name ? values.validated_name() : std::string("unknown");
    case 'v': return values.client.v6 ? "ip6" : "in-addr";
    case 'h': return values.helo;
    case 'c': return netutil::format_ip(values.client);
    case 'r': return values.receiver.empty() ? std::string("unknown") : values.receiver;
    case 't': return std::to_string(values.timestamp);
    default: return {};
  }
}

std::string transformed(const std::string& value, const MacroExpand& macro) {
  if (macro.keep == 0 && !macro.reverse && macro.delimiters.empty()) return value;
  std::string_view delimiters = macro.delimiters.empty() ? std::string_view(".") : macro.delimiters;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  std::string_view whole(value);
  while (true) {
    std::size_t cut = whole.find_first_of(delimiters, start);
    parts.push_back(whole.substr(start, cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  if (macro.reverse) std::reverse(parts.begin(), parts.end());
  std::size_t first = 0;
  if (macro.keep != 0 && macro.keep < parts.size()) first = parts.size() - macro.keep;
  std::string joined;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (i > first) joined.push_back('.');
    joined.append(parts[i]);
  }
  return joined;
}

// A name is cut from the left to 253 characters (truncate_domain), which
// looks no further back than 254 characters from its end: the tail of that
// length cuts to the same name as the whole.
void keep_tail_for_truncation(std::string& name) {
  constexpr std::size_t tail = max_domain_length + 1;
  if (name.size() > tail) name.erase(0, name.size() - tail);
}

}  // namespace

bool is_macro_string(std::string_view text, MacroPlace place) {
  std::size_t position = 0;
  while (position < text.size()) {
    if (text[position] != '%') {
      if (!is_literal(text[position], place)) return false;
      ++position;
      continue;
    }
    MacroExpand macro;
    std::string escape;
    if (!read_macro(text, position, place, macro, escape)) return false;
  }
  return true;
}

std::optional<std::string> expand_macro_string(std::string_view text, MacroPlace place,
                                               const MacroValues& values) {
  std::string expanded;
  std::size_t position = 0;
  while (position < text.size()) {
    if (text[position] != '%') {
      if (!is_literal(text[position], place)) return std::nullopt;
      expanded.push_back(text[position++]);
      continue;
    }
    MacroExpand macro;
    std::string escape;
    if (!read_macro(text, position, place, macro, escape)) return std::nullopt;
    if (macro.letter == 0) {
      expanded += escape;
      continue;
    }
    std::string value = transformed(letter_value(macro.letter, values), macro);
    bool upper = macro.letter >= 'A' && macro.letter <= 'Z';
    expanded += upper ? url_escaped(value) : value;
    if (expanded.size() > max_expansion_length) {
      if (place == MacroPlace::explanation) return std::nullopt;
      keep_tail_for_truncation(expanded);
    }
  }
  return expanded;
}

std::string truncate_domain(std::string name) {
  if (name.size() <= max_domain_length) return name;
  // The longest tail of whole labels that fits: it starts after the first
  // dot that stands at most 254 characters from the end. One search, so
  // that a name of many short labels costs no more than a long one.
  std::size_t dot = name.find('.', name.size() - max_domain_length - 1);
  if (dot == std::string::npos) return name.substr(name.size() - max_domain_length);
  return name.substr(dot + 1);
}

}  // namespace kalvora::spf
