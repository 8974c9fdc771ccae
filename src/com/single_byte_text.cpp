/*
 * Converts text between UTF-16 and single bytes, one unit for one byte in both directions, so the
 * result is as long as the input and empty text stays empty.
 */
#include "com/single_byte_text.h"

#include <array>
#include <cstdint>

namespace kalvora::com {
namespace {

// The characters that code page 1252 puts at bytes 0x80 to 0x9F; 0 marks
// the five bytes it leaves undefined.
constexpr std::array<char16_t, 32> cp1252_high_controls = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char byte_of(char16_t unit) {
  if (unit <= 0xFF) return static_cast<char>(unit);
  for (std::size_t i = 0; i < cp1252_high_controls.size(); ++i) {
    // The index is the distance from 0x80: U+2019 stands at index 18, which gives 0x80 + 18 =
    // 0x92. The zero entries cannot match, since units up to 0xFF have already returned.
    if (cp1252_high_controls[i] == unit) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

std::string to_single_byte(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (char16_t unit : text) bytes.push_back(byte_of(unit));
  return bytes;
}

std::u16string from_single_byte(std::string_view text) {
  std::u16string units;
  units.reserve(text.size());
  // Going through uint8_t prevents sign extension where char is signed: byte 0xE9 must become
  // U+00E9, not U+FFE9.
  for (char byte : text) units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(byte)));
  return units;
}

}  // namespace kalvora::com
