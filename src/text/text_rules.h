#pragma once
// Text rules shared by the subsystems. Texts are byte strings: every byte is
// one character of Windows-1252.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/variant.h"

namespace kalvora::text {

/// Removes the given characters at both ends.
std::string_view trim(std::string_view text, std::string_view characters);

/// Removes space characters (never tabs or line breaks) at both ends.
std::string_view trim_spaces(std::string_view text);

/// The runs of characters between blanks (any of `blanks`); no empty ones.
std::vector<std::string_view> words(std::string_view text, std::string_view blanks);

/// The last two labels of a dotted name joined by "." (example.com for
/// a.b.example.com), or the whole name when it has fewer than two.
std::string last_two_labels(std::string_view name);

/// The domain of a text that holds "@": the part after its first "@",
/// trimmed; a text without "@" unchanged.
std::string normalise_domain(std::string_view text);

/// The two halves of a sender: the text before the first "@" and the text
/// after it, each trimmed; without "@" the whole text is the domain,
/// untrimmed, and the local part is empty.
struct SenderParts {
  std::string local_part;
  std::string domain;
};
SenderParts split_sender(std::string_view text);

/// Replaces every occurrence of `from` (not empty) by `to` in one pass from
/// left to right; inserted text is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

/// The pieces between separators, empty ones included: "a,,b" gives "a",
/// "", "b"; an empty text gives one empty piece.
std::vector<std::string_view> split_at(std::string_view text, char separator);

namespace detail {
inline constexpr std::array<unsigned char, 256> cp1252_lower_case = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned code = 0; code < 256; ++code) {
    bool capital = (code >= 'A' && code <= 'Z') || (code >= 192 && code <= 222 && code != 215);
    table[code] = static_cast<unsigned char>(capital ? code + 32 : code);
  }
  table[138] = 154;
  table[140] = 156;
  table[142] = 158;
  table[159] = 255;
  return table;
}();
}  // namespace detail

/// Windows-1252 lower-casing of one character: A-Z, the capitals 192 to 222
/// but 215, and 138, 140, 142 and 159.
inline char lower_cp1252(char c) {
  return static_cast<char>(detail::cp1252_lower_case[static_cast<unsigned char>(c)]);
}
std::string lower_cp1252(std::string_view text);

/// Equality without regard to letter case, under lower_cp1252.
bool equal_ignoring_case(std::string_view a, std::string_view b);

/// ASCII lower-casing of one character: A-Z only, as DNS names compare
/// (RFC 4343) and as setting names do.
char lower_ascii(char c);
/// The text with lower_ascii applied to every character.
std::string lower_ascii_text(std::string_view text);

/// Equality without regard to ASCII letter case.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

/// The index of the first occurrence of `part` in `text` without regard to
/// letter case, under lower_cp1252; npos when there is none. An empty part
/// is found at 0.
std::size_t find_ignoring_case(std::string_view text, std::string_view part);

/// The elements joined by "," with nothing else added.
std::string join_with_commas(const StringArray& elements);

/// The elements joined by ","; one trailing comma, left by an empty last
/// element, is dropped (only one: two empty last elements leave one).
std::string comma_list_text(const StringArray& elements);

/// A setting's text as a message shows it: at most 64 characters, then
/// "...", with control bytes, quotes, backslashes and bytes above 0x7E as
/// \xNN, so that a stray value can neither fill nor forge a log line.
std::string shown_setting_text(std::string_view text);

}  // namespace kalvora::text
