/*
 * Turns IPv4 and IPv6 text into bytes and bytes back into text, reverse names and prefix
 * comparisons. One strict quad parser serves both families: the IPv4 reader wraps it, and the IPv6
 * group splitter calls that reader for a trailing quad. Bytes are held in network order, with IPv4
 * in the first four of the sixteen. Text that breaks a rule gives nothing rather than a partial
 * address. A mapped address stays IPv6 until unmapped is called, so a caller comparing it with
 * IPv4 must convert it first.
 */
#include "netutil/ip_address.h"

#include <algorithm>
#include <charconv>
#include <vector>


namespace kalvora::netutil {
namespace {

// One field of a dotted quad as inet_pton reads it: one to three digits,
// no leading zero, at most 255.
std::optional<std::uint8_t> dotted_quad_field(std::string_view field) {
  // from_chars would read "010" as 10, so the leading zero has to be refused here; a lone "0"
  // passes. Three digits at most also means the value cannot overflow.
  if (field.empty() || field.size() > 3 || (field.size() > 1 && field.front() == '0')) {
    return std::nullopt;
  }
  unsigned value = 0;
  auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars stops at the first character that is no digit, so "1a" succeeds with 1; comparing
  // `end` catches the leftover.
  if (error != std::errc() || end != field.data() + field.size() || value > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}


constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One group of one to four hex digits.
std::optional<std::uint16_t> parse_group(std::string_view group) {
  // Four digits are at most 16 bits, which keeps the cast below lossless. The empty group refused
  // here is what rejects a stray ":" at either end.
  if (group.empty() || group.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : group) {
    int digit = hex_value(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(value);
}

// The groups of one side of "::" (or of the whole address); a dotted quad
// may stand last when `quad_allowed`, and counts as two groups.
std::optional<std::vector<std::uint16_t>> parse_groups(std::string_view text, bool quad_allowed) {
  std::vector<std::uint16_t> groups;
  // An empty side is valid, since "::" may stand first, last or alone. An empty whole address
  // fails later on its group count.
  if (text.empty()) return groups;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = text.find(':', start);
    // With no colon left the count is huge, and substr cuts it to the rest of the text.
    std::string_view piece = text.substr(start, colon - start);
    if (colon == std::string_view::npos && quad_allowed && piece.find('.') != std::string_view::npos) {
      auto quad = parse_ipv4(piece);
      if (!quad) return std::nullopt;
      groups.push_back(static_cast<std::uint16_t>(quad->bytes[0] << 8 | quad->bytes[1]));
      groups.push_back(static_cast<std::uint16_t>(quad->bytes[2] << 8 | quad->bytes[3]));
      return groups;
    }
    auto group = parse_group(piece);
    // The limit bounds the list on long input; the exact total is checked by parse_ipv6.
    if (!group || groups.size() >= 8) return std::nullopt;
    groups.push_back(*group);
    if (colon == std::string_view::npos) return groups;
    start = colon + 1;
  }
}

bool is_mapped_v4(const IpAddress& address) {
  if (!address.v6) return false;
  for (int i = 0; i < 10; ++i) {
    if (address.bytes[i] != 0) return false;
  }
  return address.bytes[10] == 0xff && address.bytes[11] == 0xff;
}

std::string format_ipv4(const std::uint8_t* bytes) {
  Ipv4Address address;
  std::copy(bytes, bytes + address.octets.size(), address.octets.begin());
  return format_dotted_quad(address);
}

std::string format_group(std::uint16_t group) {
  std::string text;
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    unsigned digit = (group >> shift) & 0xf;
    // Zeros are skipped until the first other digit, but the last digit is always written: 0db8
    // gives "db8" and 0 gives "0".
    if (digit != 0 || started || shift == 0) {
      text.push_back(hex_digits[digit]);
      started = true;
    }
  }
  return text;
}

}  // namespace

std::optional<Ipv4Address> parse_dotted_quad(std::string_view text) {
  Ipv4Address address;
  std::string_view rest = text;
  for (std::size_t i = 0; i < address.octets.size(); ++i) {
    // The last field takes everything that remains, so "1.2.3.4.5" leaves "4.5" there and is
    // refused as a field.
    std::size_t dot = i + 1 < address.octets.size() ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return std::nullopt;
    auto field = dotted_quad_field(rest.substr(0, dot));
    if (!field) return std::nullopt;
    address.octets[i] = *field;
    // After the last field `dot + 1` lies past the end, and remove_prefix must not be given more
    // than the size.
    rest.remove_prefix(std::min(dot + 1, rest.size()));
  }
  return address;
}

std::string format_dotted_quad(const Ipv4Address& address) {
  std::string text;
  for (std::uint8_t octet : address.octets) {
    if (!text.empty()) text.push_back('.');
    text += std::to_string(octet);
  }
  return text;
}


std::optional<IpAddress> parse_ipv4(std::string_view text) {
  auto quad = parse_dotted_quad(text);
  if (!quad) return std::nullopt;
  IpAddress address;
  // The other twelve bytes stay zero, which equality relies on because it compares all sixteen.
  std::copy(quad->octets.begin(), quad->octets.end(), address.bytes.begin());
  return address;
}

std::optional<IpAddress> parse_ipv6(std::string_view text) {
  // The longest valid form has 45 characters: six full groups with their colons (30) and a quad of
  // 15.
  if (text.size() > 45) return std::nullopt;
  std::vector<std::uint16_t> groups;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    auto all = parse_groups(text, true);
    if (!all || all->size() != 8) return std::nullopt;
    groups = *all;
  } else {
    std::string_view head = text.substr(0, gap);
    std::string_view tail = text.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return std::nullopt;
    // A quad may only end the address, so none is allowed before "::".
    auto before = parse_groups(head, false);
    auto after = parse_groups(tail, true);
    // "::" stands for at least one zero group (RFC 4291 2.2).
    if (!before || !after || before->size() + after->size() > 7) return std::nullopt;
    groups = *before;
    // For "2001:db8::1" two groups grow to seven with zeros, and the one group after the gap makes
    // eight.
    groups.resize(8 - after->size(), 0);
    groups.insert(groups.end(), after->begin(), after->end());
  }
  IpAddress address;
  address.v6 = true;
  for (std::size_t i = 0; i < 8; ++i) {
    address.bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    address.bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return address;
}

std::optional<IpAddress> parse_ip(std::string_view text) {
  if (text.find(':') != std::string_view::npos) return parse_ipv6(text);
  return parse_ipv4(text);
}

IpAddress unmapped(const IpAddress& address) {
  if (!is_mapped_v4(address)) return address;
  IpAddress v4;
  for (int i = 0; i < 4; ++i) v4.bytes[static_cast<std::size_t>(i)] = address.bytes[12 + static_cast<std::size_t>(i)];
  return v4;
}

std::string format_ip(const IpAddress& address) {
  if (!address.v6) return format_ipv4(address.bytes.data());
  if (is_mapped_v4(address)) return "::ffff:" + format_ipv4(address.bytes.data() + 12);
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = static_cast<std::uint16_t>(address.bytes[2 * i] << 8 | address.bytes[2 * i + 1]);
  }
  // Start 8 means no run was found. Beginning at length 1 with a strict comparison leaves a single
  // zero group written out and keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 becomes
  // 2001:db8::1:0:0:1.
  std::size_t best_start = 8;
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t run = i;
    while (run < 8 && groups[run] == 0) ++run;
    if (run - i > best_length) {
      best_start = i;
      best_length = run - i;
    }
    i = run;
  }
  std::string text;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      text += "::";
      i += best_length - 1;
      continue;
    }
    // After "::" the separator is already there.
    if (!text.empty() && text.back() != ':') text.push_back(':');
    text += format_group(groups[i]);
  }
  return text;
}

bool same_prefix(const IpAddress& left, const IpAddress& right, unsigned prefix_length) {
  if (left.v6 != right.v6) return false;
  unsigned bits = std::min(prefix_length, left.bit_count());
  std::size_t whole = bits / 8;
  for (std::size_t i = 0; i < whole; ++i) {
    if (left.bytes[i] != right.bytes[i]) return false;
  }
  unsigned rest = bits % 8;
  // Needed before the byte below is read: at 128 bits `whole` is 16, one past the array.
  if (rest == 0) return true;
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (left.bytes[whole] & mask) == (right.bytes[whole] & mask);
}

std::string dotted_nibbles(const IpAddress& address) {
  std::string text;
  // Takes all sixteen bytes without looking at the family, so the caller must pass an IPv6
  // address.
  for (std::size_t i = 0; i < 16; ++i) {
    if (i > 0) text.push_back('.');
    text.push_back(hex_digits[address.bytes[i] >> 4]);
    text.push_back('.');
    text.push_back(hex_digits[address.bytes[i] & 0xf]);
  }
  return text;
}

std::string reverse_name(const IpAddress& address) {
  std::string name;
  if (!address.v6) {
    for (int i = 3; i >= 0; --i) {
      name += std::to_string(address.bytes[static_cast<std::size_t>(i)]);
      name.push_back('.');
    }
    return name + "in-addr.arpa";
  }
  for (int i = 15; i >= 0; --i) {
    std::uint8_t byte = address.bytes[static_cast<std::size_t>(i)];
    // The low nibble goes first because the whole nibble order is reversed: byte b8 gives "8.b.".
    name.push_back(hex_digits[byte & 0xf]);
    name.push_back('.');
    name.push_back(hex_digits[byte >> 4]);
    name.push_back('.');
  }
  return name + "ip6.arpa";
}

}  // namespace kalvora::netutil
