#pragma once
// IPv4 address text and prefix ranges, as the SPF, Caller-ID, list and
// header checks read them. Address values are doubles, a x 256^3 + b x 256^2
// + c x 256 + d, so that every value up to 255.255.255.255 is exact and
// unsigned and range arithmetic never wraps.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kalvora::netutil {

/// The dotted-quad pattern the mail filters have always used: four
/// dot-separated numbers of 0 to 255 between word boundaries. The header
/// analysis searches texts with the same pattern.
inline constexpr std::string_view dotted_quad_pattern =
    R"(\b((25[0-5]|2[0-4]\d|[01]\d\d|\d?\d)\.){3}(25[0-5]|2[0-4]\d|[01]\d\d|\d?\d)\b)";

/// Whether the text holds a dotted quad anywhere between word boundaries:
/// four dot-separated numbers of 0 to 255 (one or two digits, or three
/// whose first is 0, 1 or 2). Not anchored, so "1.2.3.4.5" and "[1.2.3.4]"
/// pass and "a1.2.3.4" does not.
bool is_valid_ip(std::string_view ip);

/// The value of an address text from its first four dot-separated fields;
/// 0 when one of them is not a decimal number (spaces around it allowed).
double address_value(std::string_view ip);

/// Whether `ipnumber` lies in the range of `range` leading bits around the
/// base `ipmask`. False for an empty or invalid text and a negative prefix;
/// a prefix above 32 is the base address alone.
bool is_in_range(std::string_view ipnumber, std::string_view ipmask, std::int16_t range);

/// A prefix length as written in an SPF term or a Caller-ID "<r>" element:
/// plain decimal digits, optionally after one "-", that fit a 16-bit signed
/// integer ("024" is 24). Anything else (a fraction, blanks, "+24",
/// letters, 99999) is no prefix length, and the term or element then
/// matches nothing.
std::optional<std::int16_t> read_prefix_length(std::string_view text);

}  // namespace kalvora::netutil
