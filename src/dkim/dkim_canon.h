#pragma once
// The canonicalizations of RFC 6376 3.4: "simple" and "relaxed", for header
// fields and for the body. The body is handed out in pieces to a sink (the
// digest), so that a body of megabytes is never copied whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::dkim {

enum class Canonicalization { simple, relaxed };

/// One header field as its hash sees it. `field` is the whole field, name,
/// colon and value with any folding, without the CRLF that ends it; the
/// result ends in CRLF.
std::string canonical_header_field(std::string_view field, Canonicalization canonicalization);

/// The same without the final CRLF, as the DKIM-Signature field itself
/// enters its hash.
std::string canonical_signature_field(std::string_view field, Canonicalization canonicalization);

using BodySink = std::function<void(std::string_view)>;

/// Hands the canonical body to `sink` in order, cut after `limit` bytes
/// when a limit is given (l=); returns the length of the whole canonical
/// body. Lines end in CRLF; a CR or LF on its own is an ordinary byte.
std::uint64_t canonicalize_body(std::string_view body, Canonicalization canonicalization,
                                std::optional<std::uint64_t> limit, const BodySink& sink);

/// The whole canonical body as one text (for tests and small bodies).
std::string canonical_body(std::string_view body, Canonicalization canonicalization);

}  // namespace kalvora::dkim
