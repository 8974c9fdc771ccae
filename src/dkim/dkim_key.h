#pragma once
// The key record of RFC 6376 3.6.1, the TXT record at
// selector._domainkey.domain: v=DKIM1, h=, k=, n=, p=, s= and t=.

#include <optional>
#include <string>
#include <string_view>

#include "dkim/dkim_crypto.h"

namespace kalvora::dkim {

/// RSA keys outside these sizes are refused: below 1024 bits RFC 8301
/// forbids them, and above 4096 the check costs a hostile sender's zone
/// nothing and the verifier much.
inline constexpr int min_rsa_bits = 1024;
inline constexpr int max_rsa_bits = 4096;

struct KeyRecord {
  KeyType type = KeyType::rsa;
  /// p= decoded; empty for a revoked key (an empty p=).
  Bytes public_key;
  /// h= lists sha256, or there is no h= (every hash).
  bool allows_sha256 = true;
  /// t=y: the domain is testing DKIM.
  bool testing = false;
  /// t=s: i= must be in d= itself, not in a subdomain.
  bool same_domain_only = false;
};

/// The record, or why it is none (`problem`): bad syntax, a v= other than
/// "DKIM1" or not first, an unknown k=, no p=, p= not base64, or an s=
/// without "*" or "email". Unknown tags and flags are passed over.
struct KeyRecordParse {
  std::optional<KeyRecord> key;
  std::string problem;
};
KeyRecordParse parse_key_record(std::string_view record);

}  // namespace kalvora::dkim
