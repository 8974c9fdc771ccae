/*
 * Carries byte strings through JSON by treating each byte as a code point. Encoding cannot fail,
 * while decoding gives nothing at the first sequence that no byte could have produced.
 */
#include "json_bytes.h"

namespace kalvora::cli {

namespace {

constexpr unsigned char kContinuationMask = 0xC0;
constexpr unsigned char kContinuationMark = 0x80;

// Code points up to U+00FF need at most two bytes: 0xC2 or 0xC3 as lead.
bool is_two_byte_lead_up_to_ff(unsigned char lead) { return lead == 0xC2 || lead == 0xC3; }

bool is_continuation(unsigned char byte) { return (byte & kContinuationMask) == kContinuationMark; }

}  // namespace

std::string bytes_to_utf8(std::string_view bytes) {
  std::string utf8;
  utf8.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      utf8.push_back(c);
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes 0xC3
      // 0xA9.
      utf8.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      utf8.push_back(static_cast<char>(kContinuationMark | (byte & 0x3F)));
    }
  }
  return utf8;
}

std::optional<std::string> utf8_to_bytes(std::string_view utf8) {
  std::string bytes;
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      bytes.push_back(static_cast<char>(lead));
      continue;
    }
    // Any other lead byte starts a code point above U+00FF, or is no UTF-8.
    if (!is_two_byte_lead_up_to_ff(lead) || i + 1 >= utf8.size()) return std::nullopt;
    auto next = static_cast<unsigned char>(utf8[++i]);
    if (!is_continuation(next)) return std::nullopt;
    // The lead's low two bits return to the top: 0xC3 0xA9 gives 0xC0 | 0x29, which is 0xE9 again.
    bytes.push_back(static_cast<char>(((lead & 0x03) << 6) | (next & 0x3F)));
  }
  return bytes;
}

Json bytes_to_json(std::string_view bytes) { return Json(bytes_to_utf8(bytes)); }

std::optional<std::string> json_to_bytes(const Json& value) {
  // get_ref throws on a value of another type, so this test has to come first.
  if (!value.is_string()) return std::nullopt;
  return utf8_to_bytes(value.get_ref<const std::string&>());
}

}  // namespace kalvora::cli
