/*
 * Splits tag lists and colon lists into views of the parsed text, which must therefore outlive the
 * tags. parse_tag_list takes one spec after another between semicolons and gives up the whole list
 * at the first bad one, so callers never see a partial list.
 */
#include "dkim/dkim_tags.h"

#include <string>

namespace kalvora::dkim {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_tag_name(std::string_view name) {
  if (name.empty() || !is_alpha(name.front())) return false;
  for (char c : name) {
    if (!is_alpha(c) && !is_digit(c) && c != '_') return false;
  }
  return true;
}

// Values take every byte but the separators and controls; bytes above
// 0x7E are let through, as mail with UTF-8 headers carries them.
bool is_value_byte(char c) {
  // Without the cast, bytes above 0x7F would be negative where char is signed and would fail the
  // lower bound.
  auto byte = static_cast<unsigned char>(c);
  return byte != ';' && byte != 0x7F && (byte >= 0x21 || is_tag_space(c));
}

std::string_view trimmed(std::string_view text, std::size_t& offset) {
  std::size_t begin = 0;
  while (begin < text.size() && is_tag_space(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && is_tag_space(text[end - 1])) --end;
  // Only the whitespace cut at the front moves the offset.
  offset += begin;
  return text.substr(begin, end - begin);
}

bool only_spaces(std::string_view text) {
  for (char c : text) {
    if (!is_tag_space(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<Tag>> parse_tag_list(std::string_view text) {
  std::vector<Tag> tags;
  std::size_t position = 0;
  // With <= the loop also runs once for an empty text, which is then refused instead of returned
  // as an empty list.
  while (position <= text.size()) {
    std::size_t end = text.find(';', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view spec = text.substr(position, end - position);
    if (only_spaces(spec)) {
      // Only the list's end may be empty: "a=1;" and "a=1; " are lists.
      if (end == text.size() && !tags.empty()) break;
      return std::nullopt;
    }
    std::size_t equals = spec.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::size_t unused = 0;
    std::string_view name = trimmed(spec.substr(0, equals), unused);
    if (!is_tag_name(name)) return std::nullopt;
    std::size_t value_offset = position + equals + 1;
    // Saved before trimmed() moves value_offset, so the span keeps its whitespace. In "a=1; b= xy"
    // the second spec starts at 4, after_equals is 7 and spec_end is 10, though the value "xy"
    // starts at 8.
    std::size_t after_equals = value_offset;
    std::string_view value = trimmed(spec.substr(equals + 1), value_offset);
    for (char c : value) {
      if (!is_value_byte(c)) return std::nullopt;
    }
    // The cap also bounds this search, which walks the tags so far for each new one.
    if (find_tag(tags, name) != nullptr || tags.size() == max_tags) return std::nullopt;
    tags.push_back({name, value, after_equals, end});
    if (end == text.size()) break;
    position = end + 1;
  }
  return tags;
}

const Tag* find_tag(const std::vector<Tag>& tags, std::string_view name) {
  for (const Tag& tag : tags) {
    // The pointer is into the vector and holds only while the vector is unchanged.
    if (tag.name == name) return &tag;
  }
  return nullptr;
}

std::string without_spaces(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (!is_tag_space(c)) kept.push_back(c);
  }
  return kept;
}

std::vector<std::string_view> split_value(std::string_view value, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t position = 0;
  while (true) {
    std::size_t end = value.find(separator, position);
    if (end == std::string_view::npos) end = value.size();
    std::size_t unused = 0;
    pieces.push_back(trimmed(value.substr(position, end - position), unused));
    // The test comes after the push, so there is at least one piece: "" gives one empty piece, and
    // "a:" gives "a" and an empty one.
    if (end == value.size()) break;
    position = end + 1;
  }
  return pieces;
}

}  // namespace kalvora::dkim
