/*
 * Verifies the signature fields of a message from top to bottom and gives one result for each,
 * those over the limit marked neutral without a check. The message is brought to CRLF and split
 * once, and a MessageContext shares the index of fields and the body hashes between signatures.
 * check_signature goes from cheap to costly: syntax, expiry, key lookup, fitness of the key, body
 * hash, header signature. The first step that fails settles the result, so a malformed or expired
 * signature asks no DNS question and an unfit key causes no hashing.
 */
#include "dkim/dkim_verify.h"

#include <map>
#include <unordered_map>
#include <utility>

#include "dkim/dkim_canon.h"
#include "dkim/dkim_key.h"
#include "dkim/dkim_message.h"
#include "dkim/dkim_signature.h"

namespace kalvora::dkim {
namespace {

constexpr std::string_view signature_field_name = "dkim-signature";

struct BodyHash {
  Bytes digest;
  std::uint64_t canonical_length = 0;
};

// What every signature of one message shares: its fields by name, and the
// body hashes already made (signatures of one signer often repeat c= and l=).
class MessageContext {
 public:
  explicit MessageContext(const MessageParts& parts) : parts_(parts) {
    for (std::size_t i = 0; i < parts.fields.size(); ++i) {
      // Indices are added in ascending order, so the last one in a list is the lowest field in the
      // header; signed_header_data relies on this.
      by_name_[parts.fields[i].name].push_back(i);
    }
  }

  const MessageParts& parts() const { return parts_; }

  /// The indices of the fields of that name, top to bottom.
  const std::vector<std::size_t>* fields_named(const std::string& name) const {
    auto found = by_name_.find(name);
    return found == by_name_.end() ? nullptr : &found->second;
  }

  const BodyHash& body_hash(Canonicalization canonicalization, std::optional<std::uint64_t> limit) {
    // The limit is part of the key because l= changes the digest. No l= and l=0 are different
    // entries.
    auto key = std::make_pair(canonicalization, limit);
    auto found = body_hashes_.find(key);
    if (found != body_hashes_.end()) return found->second;
    Sha256 digest;
    BodyHash made;
    // The pieces go straight into the digest, so no canonical copy of the body is collected here.
    made.canonical_length = canonicalize_body(parts_.body, canonicalization, limit,
                                              [&digest](std::string_view piece) { digest.update(piece); });
    made.digest = digest.finish();
    // Later insertions into a std::map do not move its elements, so references handed out earlier
    // stay valid.
    return body_hashes_.emplace(key, std::move(made)).first->second;
  }

 private:
  const MessageParts& parts_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_name_;
  std::map<std::pair<Canonicalization, std::optional<std::uint64_t>>, BodyHash> body_hashes_;
};

// The data the header signature covers (RFC 6376 3.7): the signed fields,
// each taken bottom-up and each instance once (a name with no instance
// left adds nothing), then the signature field itself with b= blank.
std::string signed_header_data(const MessageContext& context, const HeaderField& field,
                               const Signature& signature) {
  std::string data;
  // The keys are views of the strings in signature.signed_fields, which outlive this map.
  std::unordered_map<std::string_view, std::size_t> used;
  for (const std::string& name : signature.signed_fields) {
    const std::vector<std::size_t>* instances = context.fields_named(name);
    std::size_t& taken = used[name];
    if (instances == nullptr || taken >= instances->size()) continue;
    // With Received fields at indices 0 and 3 and h=received:received:received, the first mention
    // takes 3, the second takes 0 and the third adds nothing. A signer can use such a spare
    // mention to make a field added later break the signature, since that field would then be
    // taken.
    const HeaderField& instance = context.parts().fields[(*instances)[instances->size() - 1 - taken]];
    ++taken;
    data += canonical_header_field(instance.text, signature.header_canonicalization);
  }
  // b_begin and b_end count from after the colon. In "DKIM-Signature: v=1; b=AB;" the colon is at
  // 14, so value_start is 15, b_begin is 8 and b_end is 10; bytes 23 and 24 are cut and "b=;"
  // remains. Everything else in the field stays as it came, since the signer hashed it that way.
  std::size_t value_start = field.colon + 1;
  std::string blanked(field.text.substr(0, value_start + signature.b_begin));
  blanked.append(field.text.substr(value_start + signature.b_end));
  data += canonical_signature_field(blanked, signature.header_canonicalization);
  return data;
}

DkimSignatureResult reported(const Signature& signature) {
  DkimSignatureResult result;
  result.domain = signature.domain;
  result.selector = signature.selector;
  result.identity = signature.identity;
  result.algorithm = signature.algorithm;
  result.header_b = signature.b_text.substr(0, header_b_length);
  return result;
}

// Returns the result it was given, so that a caller can set the outcome and return in one
// statement.
DkimSignatureResult& judged(DkimSignatureResult& result, DkimResult outcome, std::string reason) {
  result.result = outcome;
  result.reason = std::move(reason);
  return result;
}

// The key record for the signature, or the result that its absence gives.
std::optional<KeyRecord> fetch_key(DkimQuestions& questions, const Signature& signature,
                                   DkimSignatureResult& result) {
  resolver::RecordLookup lookup = questions.txt(signature.selector + "._domainkey." + signature.domain);
  switch (lookup.outcome) {
    case resolver::LookupOutcome::found: break;
    case resolver::LookupOutcome::no_data:
    case resolver::LookupOutcome::no_such_name:
      judged(result, DkimResult::permerror, "no key record");
      return std::nullopt;
    case resolver::LookupOutcome::invalid_name:
      judged(result, DkimResult::permerror, "key name not a domain name");
      return std::nullopt;
    // A failed lookup says nothing about the key and may succeed later, hence temperror; the cases
    // above are definite answers.
    case resolver::LookupOutcome::failed:
      judged(result, DkimResult::temperror, "key lookup failed");
      return std::nullopt;
  }
  // Several records: the first usable one is the key (RFC 6376 3.6.2.2
  // leaves the choice to the verifier).
  std::string first_problem;
  for (const std::string& record : lookup.values) {
    KeyRecordParse parsed = parse_key_record(record);
    // A revoked record parses as well, with an empty public_key, so the search ends on it and
    // usable_key reports the revocation.
    if (parsed.key) return std::move(parsed.key);
    if (first_problem.empty()) first_problem = parsed.problem;
  }
  judged(result, DkimResult::permerror, first_problem);
  return std::nullopt;
}

// The key that may check this signature, or nothing with the result set.
std::optional<PublicKey> usable_key(const KeyRecord& key, const Signature& signature,
                                    DkimSignatureResult& result) {
  if (key.public_key.empty()) {
    judged(result, DkimResult::permerror, "key revoked");
    return std::nullopt;
  }
  // The record's type must agree with a= before its bytes are read as a key of that type.
  if (key.type != signature.key_type) {
    judged(result, DkimResult::permerror, "key type does not match a=");
    return std::nullopt;
  }
  if (!key.allows_sha256) {
    judged(result, DkimResult::permerror, "key does not allow sha256");
    return std::nullopt;
  }
  // The identity is never empty here: without i= it is "@" and d=, which passes.
  if (key.same_domain_only && !identity_within(signature.identity, signature.domain, true)) {
    judged(result, DkimResult::permerror, "i= not d= itself (key t=s)");
    return std::nullopt;
  }
  std::optional<PublicKey> public_key = PublicKey::from_record(key.type, key.public_key);
  if (!public_key) {
    judged(result, DkimResult::permerror, "key data unusable");
    return std::nullopt;
  }
  // The size is known only once the key data has been read. Both bounds are inclusive, so keys of
  // exactly 1024 and 4096 bits pass.
  if (public_key->type() == KeyType::rsa && public_key->bits() < min_rsa_bits) {
    judged(result, DkimResult::permerror, "RSA key under 1024 bits");
    return std::nullopt;
  }
  if (public_key->type() == KeyType::rsa && public_key->bits() > max_rsa_bits) {
    judged(result, DkimResult::permerror, "RSA key over 4096 bits");
    return std::nullopt;
  }
  return public_key;
}

DkimSignatureResult check_signature(DkimQuestions& questions, MessageContext& context,
                                    const HeaderField& field, std::uint64_t now) {
  SignatureParse parsed = parse_signature(field.value());
  const Signature& signature = parsed.signature;
  DkimSignatureResult result = reported(signature);
  // Set before any test, so a signature refused for its syntax also counts as checked.
  result.checked = true;
  if (!parsed.problem.empty()) return judged(result, DkimResult::permerror, parsed.problem);
  // The second named by x= is still valid: x=1000 passes when now is 1000 and has expired at 1001.
  if (signature.expiration && *signature.expiration < now) {
    return judged(result, DkimResult::permerror, "signature expired");
  }
  std::optional<KeyRecord> key = fetch_key(questions, signature, result);
  if (!key) return result;
  // Copied before the key is judged, so that a failure with an unfit key still shows that the
  // domain is testing.
  result.testing = key->testing;
  std::optional<PublicKey> public_key = usable_key(*key, signature, result);
  if (!public_key) return result;

  const BodyHash& body = context.body_hash(signature.body_canonicalization, signature.body_length);
  if (signature.body_length) {
    // This must come before the subtraction, which is unsigned and would wrap. With l=100, a
    // canonical body of 80 bytes fails here, and one of 120 reports 20 unsigned bytes.
    if (*signature.body_length > body.canonical_length) {
      return judged(result, DkimResult::fail, "body shorter than l=");
    }
    result.unsigned_body_bytes = body.canonical_length - *signature.body_length;
  }
  // The header signature covers the bh= tag, not the body itself, so this comparison is what ties
  // the body to the signature. Neither test can stand without the other.
  if (body.digest != signature.body_hash) return judged(result, DkimResult::fail, "body hash did not verify");
  if (!public_key->verifies(signed_header_data(context, field, signature), signature.signature)) {
    return judged(result, DkimResult::fail, "signature did not verify");
  }
  return judged(result, DkimResult::pass, "signature verified");
}

DkimSignatureResult unchecked(const HeaderField& field, std::size_t max_signatures) {
  // Parsed only for the reported tags: no key is asked for, and a syntax problem is dropped in
  // favour of neutral.
  DkimSignatureResult result = reported(parse_signature(field.value()).signature);
  return judged(result, DkimResult::neutral,
                "not checked: over " + std::to_string(max_signatures) + " signatures");
}

}  // namespace

DkimVerification verify_message(DkimQuestions& questions, std::string_view message,
                                const DkimOptions& options) {
  DkimVerification verification;
  std::string storage;
  // The parts view either `message` or `storage`, so `storage` has to live as long as they do.
  MessageParts parts = split_message(with_crlf_lines(message, storage));
  if (!parts.problem.empty()) {
    verification.problem = parts.problem;
    return verification;
  }
  MessageContext context(parts);
  for (const HeaderField& field : parts.fields) {
    // A line without a colon can match as well, since its whole text is its name. Its value is
    // empty and fails as a tag list, so signed_header_data is not reached without a colon.
    if (field.name != signature_field_name) continue;
    // Each matching field adds one result, so the size is the number of signatures met so far, and
    // failed ones use up the limit too.
    if (verification.signatures.size() < options.max_signatures) {
      verification.signatures.push_back(check_signature(questions, context, field, options.now));
    } else {
      verification.signatures.push_back(unchecked(field, options.max_signatures));
    }
  }
  return verification;
}

}  // namespace kalvora::dkim
