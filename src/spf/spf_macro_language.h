#pragma once
// The macro language of RFC 7208 section 7: "%{" letter, digits, "r" and
// delimiters "}", and the escapes "%%", "%_" and "%-". One reading checks
// the syntax (so that a record is refused before anything is evaluated)
// and one expands a checked text against the values of an evaluation.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "netutil/ip_address.h"

namespace kalvora::spf {

/// Where a macro string stands: in a domain-spec the letters c, r and t are
/// refused and no blank may appear; an explanation text allows both.
enum class MacroPlace { domain_spec, explanation };

/// The values the macro letters stand for.
struct MacroValues {
  /// The client, IPv4-mapped addresses already as IPv4.
  netutil::IpAddress client;
  std::string sender;        // s
  std::string local_part;    // l
  std::string sender_domain; // o
  std::string domain;        // d
  std::string helo;          // h
  std::string receiver;      // r
  std::uint64_t timestamp = 0;  // t
  /// The validated host name of the client (p), asked for only when a text
  /// uses it.
  std::function<std::string()> validated_name;
};

/// Whether `text` is a well-formed macro string for its place.
bool is_macro_string(std::string_view text, MacroPlace place);

/// The text with every macro replaced; nothing when it is not well formed
/// (is_macro_string), or when an explanation would pass 16 KiB. A
/// domain-spec is never refused for its length: past 16 KiB only the last
/// 254 characters of its expansion are kept, which truncate_domain cuts to
/// the same name as the whole (RFC 7208 7.3 cuts from the left).
std::optional<std::string> expand_macro_string(std::string_view text, MacroPlace place,
                                               const MacroValues& values);

/// A name cut to at most 253 characters by dropping whole labels from the
/// left (RFC 7208 section 7.3).
std::string truncate_domain(std::string name);

}  // namespace kalvora::spf
