#pragma once
// What every file of the C interface shares: the handle behind kalvora_dns
// and the conversions of its pointer-and-length texts.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "kalvora/dns_class.h"
#include "kalvora/kalvora_c.h"

struct kalvora_dns {
  kalvora::DNSClass object;
};

namespace kalvora::capi {

/// A view of a string that the result owns; never NULL.
inline kalvora_text view_of(const std::string& text) { return {text.c_str(), text.size()}; }

/// A text argument, or nothing for a NULL pointer with a length.
inline std::optional<std::string> text_of(const char* data, std::size_t size) {
  if (data == nullptr) {
    if (size != 0) return std::nullopt;
    return std::string();
  }
  return std::string(data, size);
}

struct Text {
  const char* data;
  std::size_t size;
};

/// The texts as strings, or nothing for a NULL text of non-zero length.
template <std::size_t N>
std::optional<std::array<std::string, N>> strings_of(const Text (&texts)[N]) {
  std::array<std::string, N> strings;
  for (std::size_t i = 0; i < N; ++i) {
    auto text = text_of(texts[i].data, texts[i].size);
    if (!text) return std::nullopt;
    strings[i] = std::move(*text);
  }
  return strings;
}

}  // namespace kalvora::capi
