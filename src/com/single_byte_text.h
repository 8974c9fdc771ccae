#pragma once
// The component's text is single-byte: every byte is one character. COM
// hands text over as UTF-16 (BSTR). The two meet here, by one rule:
// - a 16-bit unit from U+0000 to U+00FF is the byte of the same value, and
//   each byte comes back as that unit, so every byte survives a round trip;
// - a unit above U+00FF becomes the byte that Windows code page 1252 gives
//   it (U+20AC, the euro sign, is 0x80; U+2019 is 0x92), and "?" when code
//   page 1252 has none, as Windows' own conversion does;
// - a surrogate pair is two units, so it becomes "??".

#include <string>
#include <string_view>

namespace kalvora::com {

/// The single-byte text of UTF-16 text, by the rule above.
std::string to_single_byte(std::u16string_view text);

/// The UTF-16 text of single-byte text: each byte as the unit of its value.
std::u16string from_single_byte(std::string_view text);

}  // namespace kalvora::com
