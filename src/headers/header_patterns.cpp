#include "headers/header_patterns.h"

#include <algorithm>
#include <memory>

#include "headers/headers_state.h"

namespace kalvora::headers {
namespace {

re2::StringPiece piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

// The next match at or after `from`. The text before `from` stays the
// context of the search, so "\b" at the start sees the character before it,
// as in global matching.
bool next_match(const RE2& pattern, std::string_view text, std::size_t from,
                re2::StringPiece& match) {
  return pattern.Match(piece(text), from, text.size(), RE2::UNANCHORED, &match, 1);
}

}  // namespace

std::string_view pattern_text(HeaderPattern pattern) {
  return pattern == HeaderPattern::address ? address_pattern_text : mail_pattern_text;
}

RE2::Options header_pattern_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  return options;
}

const RE2& compiled(HeaderPattern pattern) {
  HeadersState& state = headers_state();
  std::unique_ptr<RE2>& slot =
      pattern == HeaderPattern::address ? state.address_pattern : state.mail_pattern;
  if (!slot) slot = std::make_unique<RE2>(piece(pattern_text(pattern)), header_pattern_options());
  return *slot;
}

StringArray match_all(const RE2& pattern, std::string_view text) {
  StringArray matches;
  re2::StringPiece match;
  std::size_t from = 0;
  // Every round moves `from` on by at least one byte, so a text of n bytes
  // takes at most n + 1 searches; an empty match (which neither header
  // pattern can give) is stepped over and not kept.
  while (from <= text.size() && next_match(pattern, text, from, match)) {
    auto start = static_cast<std::size_t>(match.data() - text.data());
    if (!match.empty()) matches.emplace_back(match.data(), match.size());
    from = start + std::max<std::size_t>(match.size(), 1);
  }
  return matches;
}

std::string first_match(HeaderPattern pattern, std::string_view text) {
  re2::StringPiece match;
  if (!next_match(compiled(pattern), text, 0, match)) return "";
  return std::string(match.data(), match.size());
}

Variant regex_matches(HeaderPattern pattern, std::string_view text) {
  if (text.empty()) return Variant();
  StringArray matches = match_all(compiled(pattern), text);
  if (matches.empty()) matches.emplace_back();
  return Variant(std::move(matches));
}

}  // namespace kalvora::headers
