#pragma once
// The tag=value lists of DKIM (RFC 6376 3.2): the DKIM-Signature field's
// value and the key record both use them. A list is read in one pass with
// the positions of every value kept, so that the verifier can blank b= in
// the field exactly as the signer saw it.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace kalvora::dkim {

/// One tag-spec. `name` and `value` view the parsed text; the value has the
/// whitespace at its ends removed, whitespace inside it kept.
struct Tag {
  std::string_view name;
  std::string_view value;
  /// Where the text after "=" begins and where the tag-spec ends (at its
  /// ";" or at the end of the text), as offsets into the parsed text.
  std::size_t after_equals = 0;
  std::size_t spec_end = 0;
};

/// More tags than any signature or key record carries; a list with more is
/// refused rather than searched.
inline constexpr std::size_t max_tags = 64;

/// The tags of a list, in order; nothing when the text is no tag-list: a
/// tag-spec without "=", a tag name that is not ALPHA *(ALPHA / DIGIT /
/// "_"), a control character in a value, a name given twice, an empty
/// tag-spec before the end, or more than max_tags tags. Whitespace is
/// space, tab, CR and LF (folding included).
std::optional<std::vector<Tag>> parse_tag_list(std::string_view text);

/// The tag of that name (names compare exactly, as RFC 6376 says), or
/// nullptr.
const Tag* find_tag(const std::vector<Tag>& tags, std::string_view name);

/// Whether the byte is whitespace inside a tag list.
inline bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

/// The text with every tag-list whitespace byte removed (b=, bh= and p= may
/// be folded anywhere).
std::string without_spaces(std::string_view text);

/// The pieces of a value between `separator`s, each with its whitespace at
/// both ends removed; empty pieces kept.
std::vector<std::string_view> split_value(std::string_view value, char separator);

}  // namespace kalvora::dkim
