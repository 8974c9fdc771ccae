// Fuzz target for the DKIM key record and the DKIM-Signature value: the
// input is read as both. A key's data is handed to OpenSSL for both key
// types, and a signature's reported fields hold only what its tags said.

#include <cstddef>
#include <cstdint>
#include <string>

#include "dkim/dkim_key.h"
#include "dkim/dkim_signature.h"
#include "fuzz_input.h"

using kalvora::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  kalvora::dkim::KeyRecordParse key = kalvora::dkim::parse_key_record(text);
  require(key.key.has_value() == key.problem.empty(), "a record is a key or has a problem");
  if (key.key && !key.key->public_key.empty()) {
    for (auto type : {kalvora::dkim::KeyType::rsa, kalvora::dkim::KeyType::ed25519}) {
      auto public_key = kalvora::dkim::PublicKey::from_record(type, key.key->public_key);
      if (public_key) require(public_key->bits() > 0, "a usable key has a size");
      if (public_key && public_key->bits() <= kalvora::dkim::max_rsa_bits) {
        require(!public_key->verifies(text, key.key->public_key), "the key data signs nothing");
      }
    }
  }
  kalvora::dkim::SignatureParse signature = kalvora::dkim::parse_signature(text);
  if (signature.problem.empty()) {
    require(!signature.signature.signature.empty() && !signature.signature.body_hash.empty(),
            "a usable signature has b= and bh=");
    require(signature.signature.signed_fields.size() <= kalvora::dkim::max_signed_fields,
            "h= is bounded");
    require(signature.signature.b_begin <= signature.signature.b_end && signature.signature.b_end <= text.size(),
            "b= lies in the value");
    require(kalvora::dkim::identity_within(signature.signature.identity, signature.signature.domain, false),
            "i= lies within d=");
  }
  require(signature.signature.b_text.size() <= text.size(), "reported b= comes from the value");
  return 0;
}
