#pragma once
// A raw message as DKIM reads it: the header fields in order, and the body
// after the first empty line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::dkim {

/// A header section larger than this is not read: no mail system passes
/// one on (Postfix stops at 100 kB), and each signature searches it.
inline constexpr std::size_t max_header_bytes = 1024 * 1024;

/// The whitespace of header fields and body lines (RFC 5234 WSP).
inline bool is_wsp(char c) { return c == ' ' || c == '\t'; }

struct HeaderField {
  /// The whole field with its folding, without the CRLF that ends it.
  std::string_view text;
  /// The name in lower case, without WSP before the colon.
  std::string name;
  /// Where the colon is in `text` (npos for a line without one).
  std::size_t colon = std::string_view::npos;

  std::string_view value() const {
    return colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  }
};

struct MessageParts {
  std::vector<HeaderField> fields;
  std::string_view body;
  /// Why the message cannot be read ("" when it can).
  std::string problem;
};

/// The fields and body of a message whose lines end in CRLF. A message
/// without an empty line is all header and no body.
MessageParts split_message(std::string_view message);

/// The message with every LF that no CR precedes turned into CRLF (files
/// on disk and some hosts hand over bare LF); `message` itself when it has
/// none.
std::string_view with_crlf_lines(std::string_view message, std::string& storage);

}  // namespace kalvora::dkim
