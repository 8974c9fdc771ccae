#pragma once
// The DKIM-Signature field (RFC 6376 3.5): its tags read and checked as
// RFC 6376 6.1.1 asks, with RFC 8301's refusal of rsa-sha1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dkim/dkim_canon.h"
#include "dkim/dkim_crypto.h"

namespace kalvora::dkim {

/// A signature with more h= entries than this is refused: no signer needs
/// them, and each one is a search of the header.
inline constexpr std::size_t max_signed_fields = 256;

struct Signature {
  /// What the result reports, filled in as far as the field could be read.
  std::string algorithm;
  std::string domain;
  std::string selector;
  std::string identity;
  /// b= without whitespace.
  std::string b_text;

  KeyType key_type = KeyType::rsa;
  Bytes signature;
  Bytes body_hash;
  Canonicalization header_canonicalization = Canonicalization::simple;
  Canonicalization body_canonicalization = Canonicalization::simple;
  /// h=, each name in lower case.
  std::vector<std::string> signed_fields;
  std::optional<std::uint64_t> body_length;
  std::optional<std::uint64_t> timestamp;
  std::optional<std::uint64_t> expiration;
  /// Where b='s value lies in the field's value (after its colon): from
  /// just after "b=" to the end of the tag-spec, whitespace included.
  std::size_t b_begin = 0;
  std::size_t b_end = 0;
};

/// The signature of a DKIM-Signature field's value (the text after the
/// colon), or why it cannot be used (`problem`, for permerror). The
/// reporting fields of `signature` are filled as far as the value could be
/// read, also when it cannot be used.
struct SignatureParse {
  Signature signature;
  std::string problem;
};
SignatureParse parse_signature(std::string_view value);

/// Whether `identity`'s domain (after its "@") is `domain` or, unless
/// `exact`, a subdomain of it; without regard to ASCII case.
bool identity_within(std::string_view identity, std::string_view domain, bool exact);

}  // namespace kalvora::dkim
