/*
 * Trims, splits, lower-cases, searches and joins byte strings, one byte being one character.
 * Trimming and splitting return views into the caller's text, which must outlive them, while the
 * sender and domain helpers copy what they cut out into new strings. Letter case follows two
 * rules: one goes through the Windows-1252 table, the other touches A-Z alone. Both keep the
 * length, so an index found in a lowered copy fits the original text too.
 */
#include "text/text_rules.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kalvora::text {

std::string_view trim(std::string_view text, std::string_view characters) {
  std::size_t first = text.find_first_not_of(characters);
  // Taken for an empty text and for one made up wholly of the given characters; past this point
  // the search from the end is sure to find something.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

std::string_view trim_spaces(std::string_view text) { return trim(text, " "); }

std::vector<std::string_view> words(std::string_view text, std::string_view blanks) {
  std::vector<std::string_view> found;
  std::size_t start = text.find_first_not_of(blanks);
  while (start != std::string_view::npos) {
    std::size_t end = text.find_first_of(blanks, start);
    // For the last word end is npos: substr cuts the oversized count to the rest of the text, and
    // the next search, starting at npos, ends the loop.
    found.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(blanks, end);
  }
  return found;
}

std::string last_two_labels(std::string_view name) {
  std::size_t last_dot = name.rfind('.');
  // With the last dot at 0, last_dot - 1 would wrap to npos and the next search would find the
  // same dot again, cutting ".com" to "com".
  if (last_dot == std::string_view::npos || last_dot == 0) return std::string(name);
  std::size_t previous_dot = name.rfind('.', last_dot - 1);
  return std::string(previous_dot == std::string_view::npos ? name : name.substr(previous_dot + 1));
}

std::string normalise_domain(std::string_view text) {
  std::size_t at = text.find('@');
  if (at == std::string_view::npos) return std::string(text);
  return std::string(trim_spaces(text.substr(at + 1)));
}

SenderParts split_sender(std::string_view text) {
  std::size_t at = text.find('@');
  if (at == std::string_view::npos) return {"", std::string(text)};
  return {std::string(trim_spaces(text.substr(0, at))), std::string(trim_spaces(text.substr(at + 1)))};
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t found = text.find(from);
  // An empty from would be found at start again and again without moving it on, so the loop below
  // would never end.
  if (from.empty() || found == std::string::npos) return;
  std::string replaced;
  replaced.reserve(text.size());
  std::size_t start = 0;
  for (; found != std::string::npos; found = text.find(from, start)) {
    replaced.append(text, start, found - start);
    replaced.append(to);
    start = found + from.size();
  }
  replaced.append(text, start, std::string::npos);
  // Until here text is only read, so from and to may be views into it.
  text = std::move(replaced);
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

std::string lower_cp1252(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = lower_cp1252(c);
  return lowered;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_cp1252(x) == lower_cp1252(y);
         });
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii_text(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = lower_ascii(c);
  return lowered;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

std::size_t find_ignoring_case(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return std::string_view::npos;
  return std::string_view(lower_cp1252(text)).find(lower_cp1252(part));
}

std::string join_with_commas(const StringArray& elements) {
  std::string joined;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined += elements[i];
  }
  return joined;
}

std::string comma_list_text(const StringArray& elements) {
  std::string joined = join_with_commas(elements);
  if (!joined.empty() && joined.back() == ',') joined.pop_back();
  return joined;
}

std::string shown_setting_text(std::string_view text) {
  constexpr std::size_t longest = 64;
  std::string shown;
  for (char c : text.substr(0, longest)) {
    // Where char is signed, 0xE9 without this cast would widen to a negative int and be formatted
    // as ffffffe9.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    } else {
      shown.push_back(c);
    }
  }
  if (text.size() > longest) shown += "...";
  return shown;
}

}  // namespace kalvora::text
