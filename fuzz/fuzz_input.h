#pragma once
// Helpers shared by the fuzz targets: the input copied into a heap block of
// exactly its size, so that AddressSanitizer reports any read past the end
// of a message, and a check that stops the run with a message.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "resolver/wire_reader.h"

namespace kalvora::fuzz {

/// The fuzzer's bytes in a heap block of exactly their size.
inline std::vector<std::uint8_t> exact_copy(const std::uint8_t* data, std::size_t size) {
  return std::vector<std::uint8_t>(data, data + size);
}

/// Stops the run when a property of the decoded result does not hold.
inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
  }
}

/// A header field, read through the component's bounds-checked reader.
inline std::uint16_t u16_at(std::span<const std::uint8_t> message, std::size_t index) {
  return resolver::WireReader(message, index).u16();
}

}  // namespace kalvora::fuzz
