#pragma once
// The prefix length written after the "/" of an address range in a policy
// record.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kalvora::netutil {

/// The value of a prefix-length text: plain decimal digits after at most one
/// "-", fitting a 16-bit signed integer. Nothing for any other text (blanks,
/// a "+", no digits, a value out of range), which allows no address.
std::optional<std::int16_t> prefix_length_value(std::string_view text);

}  // namespace kalvora::netutil
