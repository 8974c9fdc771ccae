#pragma once
// The cryptography of DKIM, all of it OpenSSL's: base64, SHA-256, and the
// signature checks of rsa-sha256 (RFC 6376 3.3.1) and ed25519-sha256
// (RFC 8463 3).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::dkim {

using Bytes = std::vector<std::uint8_t>;

/// The bytes of a base64 text (RFC 4648 alphabet, "=" padding, whitespace
/// anywhere); nothing for any other byte, a bad length or bad padding.
std::optional<Bytes> decode_base64(std::string_view text);

/// A SHA-256 digest fed in pieces.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view piece);
  /// The digest of everything fed; the object is spent afterwards.
  Bytes finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

enum class KeyType { rsa, ed25519 };

/// A public key ready for checking signatures.
class PublicKey {
 public:
  /// The key of a key record's p= bytes: a DER SubjectPublicKeyInfo for
  /// rsa, the 32 raw bytes for ed25519; nothing when they are not one.
  static std::optional<PublicKey> from_record(KeyType type, const Bytes& data);
  ~PublicKey();
  PublicKey(PublicKey&&) noexcept;
  PublicKey& operator=(PublicKey&&) noexcept;

  KeyType type() const { return type_; }
  /// The size of the key in bits (the modulus for rsa).
  int bits() const;
  /// Whether `signature` signs `data`: RSASSA-PKCS1-v1_5 with SHA-256 of
  /// the data for rsa; for ed25519, PureEd25519 of the data's SHA-256
  /// digest, as RFC 8463 has it.
  bool verifies(std::string_view data, const Bytes& signature) const;

 private:
  struct Key;
  PublicKey(KeyType type, std::unique_ptr<Key> key);
  KeyType type_;
  std::unique_ptr<Key> key_;
};

}  // namespace kalvora::dkim
