#pragma once
// The two patterns that mail filters search raw headers with, and global
// matching: every match, left to right, not overlapping, each search
// starting where the last match ended.
//
// Matching follows the legacy regular-expression engine that filters were
// written against: alternatives tried left to right (the first that lets
// the whole pattern match wins), greedy repeats, letter case ignored, and
// every byte one Latin-1 character, so "\w", "\d" and "\b" are the ASCII
// classes whatever the header holds. RE2 gives exactly those matches in
// time linear in the text, without recursion, however long the header.

#include <re2/re2.h>

#include <string>
#include <string_view>

#include "kalvora/variant.h"
#include "netutil/ipv4.h"

namespace kalvora::headers {

/// The two header patterns.
enum class HeaderPattern {
  /// Dotted quads: four numbers of 0 to 255 between word boundaries.
  address,
  /// E-mail addresses: two or more characters, "@", a domain, ".", and a
  /// last label of 2 to 63 word characters.
  mail,
};

/// The dotted-quad pattern of the address checks.
inline constexpr std::string_view address_pattern_text = netutil::dotted_quad_pattern;

/// A local part and a domain of word characters, "-", "." and "_", each
/// beginning and ending with a word character, then "." and the top-level
/// label. The label takes up to 63 characters, the most a DNS label holds,
/// so that "user@example.info" is not cut to a domain that does not exist.
inline constexpr std::string_view mail_pattern_text = R"((\w[-._\w]*\w@\w[-._\w]*\w\.\w{2,63}))";

/// The text of a pattern.
std::string_view pattern_text(HeaderPattern pattern);

/// The options the header patterns are compiled with: Latin-1 bytes, letter
/// case ignored, no logging.
RE2::Options header_pattern_options();

/// The calling thread's compiled form of a pattern, made at first use.
const RE2& compiled(HeaderPattern pattern);

/// Every non-empty match of a compiled pattern in `text`, in order.
StringArray match_all(const RE2& pattern, std::string_view text);

/// The first match of a pattern in `text`, "" when there is none.
std::string first_match(HeaderPattern pattern, std::string_view text);

/// Every match of the pattern in `text`, duplicates included, as an array;
/// an array with the one element "" when nothing matches; Empty for an
/// empty text.
Variant regex_matches(HeaderPattern pattern, std::string_view text);

}  // namespace kalvora::headers
