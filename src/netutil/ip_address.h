#pragma once
// Address text, the one home of its rules below the resolver, the sender
// checks and the platform layer: dotted quads as inet_pton reads them,
// addresses of either family parsed from text (RFC 4291 text forms),
// written back in the canonical forms (RFC 5952 for IPv6), compared by
// prefix, and turned into their reverse names under in-addr.arpa or
// ip6.arpa. (The legacy dotted-quad pattern and ranges of the header and
// list checks are netutil/ipv4.h.)

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::netutil {

/// An IPv4 address as the platform's sockets take it.
struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
  /// Whether the address lies in 127.0.0.0/8: only this machine can send
  /// from it.
  bool is_loopback() const { return octets[0] == 127; }
};

/// The address of a dotted quad as inet_pton reads it (four decimal
/// numbers of 0 to 255, nothing else), or nothing.
std::optional<Ipv4Address> parse_dotted_quad(std::string_view text);

/// The address as a dotted quad: its four bytes in decimal without leading
/// zeros, joined by "." (192.0.2.10).
std::string format_dotted_quad(const Ipv4Address& address);

/// One address: four bytes for IPv4, sixteen for IPv6.
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};

  /// The number of address bits: 32 or 128.
  unsigned bit_count() const { return v6 ? 128 : 32; }
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

/// A strict dotted quad: four decimal fields of 0-255, no leading zeros, no
/// blanks.
std::optional<IpAddress> parse_ipv4(std::string_view text);
/// An IPv6 address in any of the text forms of RFC 4291 2.2 (with "::" and
/// with a trailing dotted quad); no zone index, no brackets.
std::optional<IpAddress> parse_ipv6(std::string_view text);
/// Either family; a text with ":" is read as IPv6.
std::optional<IpAddress> parse_ip(std::string_view text);

/// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as the IPv4 address it
/// carries; any other address unchanged.
IpAddress unmapped(const IpAddress& address);

/// The canonical text: a dotted quad, or RFC 5952 (lower case, no leading
/// zeros, the first longest run of two or more zero groups as "::", IPv4-
/// mapped addresses with a dotted quad at the end).
std::string format_ip(const IpAddress& address);

/// Whether the first `prefix_length` bits of both addresses agree; both
/// must be of one family. A prefix longer than the family's bits is cut.
bool same_prefix(const IpAddress& left, const IpAddress& right, unsigned prefix_length);

/// The reverse name (RFC 1035 3.5, RFC 3596 2.5): d.c.b.a.in-addr.arpa, or
/// the 32 nibbles in reverse order, lower-case hexadecimal, then ip6.arpa.
std::string reverse_name(const IpAddress& address);

/// The dotted nibbles of an IPv6 address in address order (the unreversed
/// form of its reverse name, without ip6.arpa), lower-case hexadecimal.
std::string dotted_nibbles(const IpAddress& address);

}  // namespace kalvora::netutil
