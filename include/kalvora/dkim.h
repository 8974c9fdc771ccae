#pragma once
// The answer of a DKIM verification (RFC 6376, with RFC 8301's algorithm
// rules and RFC 8463's ed25519-sha256): one result per DKIM-Signature field
// of a message, in the order the fields appear, each with the facts an
// Authentication-Results field (RFC 8601) and a DMARC evaluation need.
// DNSClass::verify_dkim makes it; the key of each signature is a TXT
// question through the same exchange, answer cache and budgets as SPF.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/export.h"

namespace kalvora {

/// The dkim method's results of RFC 8601 section 2.7.1.
enum class DkimResult {
  /// The message has no DKIM-Signature field (only as the overall result).
  none,
  /// The signature verified against its key.
  pass,
  /// The signature or the body hash did not verify.
  fail,
  /// The signature was not checked: it lies beyond the number of
  /// signatures a verification checks.
  neutral,
  /// The signature verified, but local policy does not accept it (reserved;
  /// this verifier gives it for no signature today).
  policy,
  /// The key could not be had for a reason that may pass: a time-out, a
  /// failing server, a truncated answer without a whole one, a question
  /// budget or deadline that ran out.
  temperror,
  /// The signature or its key cannot be used: bad syntax, a missing tag, an
  /// unknown or refused algorithm (rsa-sha1 among them), an expired
  /// signature, no key record (NXDOMAIN or no TXT), a revoked key, an RSA
  /// key under 1024 or over 4096 bits.
  permerror,
};

/// The result's name as RFC 8601 writes it: "none", "pass", "fail",
/// "neutral", "policy", "temperror", "permerror".
KALVORA_API std::string_view dkim_result_name(DkimResult result);

/// One DKIM-Signature field and what came of it. Every text is taken from
/// the message or the key record as it stands: a host that writes one into
/// a header field or a log must make it safe first.
struct DkimSignatureResult {
  DkimResult result = DkimResult::permerror;
  /// Why the result is what it is, in a few words ("signature verified",
  /// "body hash mismatch", "key lookup timed out", "rsa-sha1 not accepted").
  std::string reason;
  /// d=: the signing domain (as written; "" when the field has none).
  std::string domain;
  /// s=: the selector.
  std::string selector;
  /// i=: the agent or user identity, "@" and d= when the tag is absent.
  std::string identity;
  /// a=: the algorithm as written ("rsa-sha256", "ed25519-sha256").
  std::string algorithm;
  /// The first characters of b= with the folding whitespace removed, for
  /// the header.b property of RFC 6008 (at most header_b_length).
  std::string header_b;
  /// The key record says t=y: the domain is testing DKIM, and a verifier
  /// must not treat the message differently for this signature's result.
  bool testing = false;
  /// Bytes of the canonicalized body that an l= tag leaves unsigned (0
  /// without l=, or when l= covers the whole body). Anything in them could
  /// have been added after signing.
  std::uint64_t unsigned_body_bytes = 0;
  /// Whether the signature was checked at all; false beyond
  /// DkimOptions::max_signatures (result neutral).
  bool checked = false;
};

/// How many characters of b= a header.b property carries: RFC 6008 asks for
/// at least 8; 12 tell the signatures of one message apart in practice.
inline constexpr std::size_t header_b_length = 12;

/// The bounds of one verification.
struct DkimOptions {
  /// Signatures checked per message; the ones after them are reported with
  /// checked false and the result neutral.
  std::size_t max_signatures = 5;
  /// The time against which t= and x= are judged, in seconds since 1970;
  /// 0: the system clock.
  std::uint64_t now = 0;
};

/// The results of every DKIM-Signature field of one message.
struct DkimVerification {
  /// One entry per DKIM-Signature field, in the order of the header.
  std::vector<DkimSignatureResult> signatures;
  /// When the message itself could not be read (no header section, a
  /// header larger than the verifier takes): why; "" otherwise. The
  /// signatures are then empty.
  std::string problem;

  /// The results of the signatures that passed (for DMARC alignment).
  std::vector<const DkimSignatureResult*> passing() const {
    std::vector<const DkimSignatureResult*> found;
    for (const DkimSignatureResult& signature : signatures) {
      if (signature.result == DkimResult::pass) found.push_back(&signature);
    }
    return found;
  }
  /// Whether a key lookup failed for a reason that may pass: a verdict that
  /// depends on these signatures must then be a temporary error too.
  bool has_temperror() const {
    for (const DkimSignatureResult& signature : signatures) {
      if (signature.result == DkimResult::temperror) return true;
    }
    return false;
  }
};

/// The message's one dkim result: the first of pass, temperror, fail,
/// permerror, policy and neutral that a signature has; none without
/// signatures.
KALVORA_API DkimResult overall_dkim_result(const DkimVerification& verification);

}  // namespace kalvora
