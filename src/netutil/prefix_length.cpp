#include "netutil/prefix_length.h"

#include <charconv>

namespace kalvora::netutil {

std::optional<std::int16_t> prefix_length_value(std::string_view text) {
  // from_chars reads exactly this shape: an optional "-", then digits; no
  // "+", no blanks. The digits must be the whole text.
  std::int16_t value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace kalvora::netutil
