// Fuzz target for the DKIM canonicalizations: the input is a body (and,
// up to its first CR LF, a header field). Both forms are fixed points of
// themselves, relaxed lines carry no WSP runs or WSP at their end, and a
// limit hands out exactly the first bytes of the whole canonical body.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dkim/dkim_canon.h"
#include "fuzz_input.h"

using kalvora::dkim::Canonicalization;
using kalvora::fuzz::require;

namespace {

// The size test must come first: on a shorter text, size() - 2 wraps and substr throws
// std::out_of_range.
bool ends_in_crlf(std::string_view text) { return text.size() >= 2 && text.substr(text.size() - 2) == "\r\n"; }

// Canonicalizes the body once without a limit and uses that text as the reference for the second
// pass and the limited run.
void check_body(std::string_view body, Canonicalization canonicalization) {
  std::string canonical = kalvora::dkim::canonical_body(body, canonicalization);
  require(kalvora::dkim::canonical_body(canonical, canonicalization) == canonical,
          "a canonical body is its own canonical form");
  if (canonicalization == Canonicalization::simple) {
    require(ends_in_crlf(canonical), "a simple body ends in CRLF");
  } else {
    // Only the relaxed form may be empty; the simple form of an empty body still has to be one
    // CRLF.
    require(canonical.empty() || ends_in_crlf(canonical), "a relaxed body is empty or ends in CRLF");
    require(canonical.find("  ") == std::string::npos && canonical.find('\t') == std::string::npos,
            "relaxed lines hold no WSP runs or tabs");
    require(canonical.find(" \r\n") == std::string::npos, "relaxed lines end in no WSP");
  }
  // The tests short-circuit in this order, so substr runs only on four or more bytes.
  require(!ends_in_crlf(canonical) || canonical.size() < 4 || canonical.substr(canonical.size() - 4) != "\r\n\r\n" ||
              canonical == "\r\n",
          "no empty line at the end");
  // The first byte picks a limit from 0 to 765: a body starting with 'A' (65) gets 195. Without
  // the unsigned cast, bytes from 0x80 up could turn negative and become huge limits.
  std::size_t limit = body.empty() ? 0 : static_cast<unsigned char>(body.front()) * 3;
  std::string cut;
  std::uint64_t total = kalvora::dkim::canonicalize_body(body, canonicalization, limit,
                                                        [&cut](std::string_view piece) { cut.append(piece); });
  // The total counts canonical bytes beyond the limit too, so it can exceed cut.size().
  require(total == canonical.size(), "the whole length is counted under a limit");
  require(cut == canonical.substr(0, std::min<std::size_t>(limit, canonical.size())), "a limit cuts the front");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  check_body(input, Canonicalization::simple);
  check_body(input, Canonicalization::relaxed);
  std::string_view field(input);
  // Without a CRLF, find gives npos and the whole input is the field.
  field = field.substr(0, field.find("\r\n"));
  std::string relaxed = kalvora::dkim::canonical_signature_field(field, Canonicalization::relaxed);
  require(kalvora::dkim::canonical_signature_field(relaxed, Canonicalization::relaxed) == relaxed,
          "a relaxed field is its own relaxed form");
  std::size_t colon = relaxed.find(':');
  if (colon != std::string::npos) {
    // The search runs to the end of the text, so a closing CRLF fails as well;
    // canonical_header_field below must add one.
    require(relaxed.find("\r\n", colon) == std::string::npos && relaxed.find('\t', colon) == std::string::npos,
            "a relaxed value is unfolded, its tabs spaces");
  }
  // With no colon, npos makes the whole text the name.
  std::string_view name = std::string_view(relaxed).substr(0, colon);
  require(std::none_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; }),
          "a relaxed field name is in lower case");
  require(kalvora::dkim::canonical_header_field(field, Canonicalization::simple) == std::string(field) + "\r\n",
          "a simple field is the field and a CRLF");
  return 0;
}
