/*
 * Decodes base64, computes SHA-256 digests, and turns key record bytes into OpenSSL keys that
 * check signatures. PublicKey::from_record takes RSA data through rsa_key_of, which unpacks the
 * nested DER layers one by one, and hands Ed25519 data to OpenSSL as raw bytes.
 * PublicKey::verifies then sets up a new digest context for each call, so one check leaves no
 * digest state for the next. OpenSSL objects sit in unique_ptr types with their own deleters,
 * which lets the early returns release what was built so far.
 */
#include "dkim/dkim_crypto.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>

#include "dkim/dkim_tags.h"

namespace kalvora::dkim {
namespace {

bool is_base64_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

struct MdContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// Frees the elements together with the stack, so a pointer obtained through element() is valid
// only while its AsnSequence lives.
struct AsnSequenceFree {
  void operator()(STACK_OF(ASN1_TYPE) * sequence) const { sk_ASN1_TYPE_pop_free(sequence, ASN1_TYPE_free); }
};
using AsnSequence = std::unique_ptr<STACK_OF(ASN1_TYPE), AsnSequenceFree>;

struct BignumFree {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

struct ParamBuildFree {
  void operator()(OSSL_PARAM_BLD* build) const { OSSL_PARAM_BLD_free(build); }
};
struct ParamsFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The elements of the DER SEQUENCE that is exactly `der`; nothing for
// anything else or anything after it.
AsnSequence whole_sequence(const unsigned char* der, std::size_t size) {
  const unsigned char* cursor = der;
  AsnSequence sequence(d2i_ASN1_SEQUENCE_ANY(nullptr, &cursor, static_cast<long>(size)));
  // The reader moves cursor past the bytes it consumed. A 10-byte sequence in a 12-byte buffer
  // leaves it two short of the end, and the input is refused.
  if (!sequence || cursor != der + size) return nullptr;
  return sequence;
}

// The result is borrowed from the sequence. An index past the end gives null just as a wrong type
// does, so callers need only one test.
const ASN1_TYPE* element(const AsnSequence& sequence, int index, int type) {
  const ASN1_TYPE* value = sk_ASN1_TYPE_value(sequence.get(), index);
  return value != nullptr && value->type == type ? value : nullptr;
}

// Whether an AlgorithmIdentifier names rsaEncryption, with its NULL
// parameters or none.
bool names_rsa_encryption(const ASN1_STRING* algorithm) {
  AsnSequence identifier = whole_sequence(algorithm->data, static_cast<std::size_t>(algorithm->length));
  if (!identifier) return false;
  const int count = sk_ASN1_TYPE_num(identifier.get());
  const ASN1_TYPE* oid = count >= 1 ? element(identifier, 0, V_ASN1_OBJECT) : nullptr;
  if (oid == nullptr || OBJ_obj2nid(oid->value.object) != NID_rsaEncryption) return false;
  // A second element must be an ASN.1 NULL, and a third is refused whatever it holds.
  return count == 1 || (count == 2 && element(identifier, 1, V_ASN1_NULL) != nullptr);
}

// The RSA key of a DER SubjectPublicKeyInfo (RFC 5280 4.1, RFC 3279
// 2.3.1), read with OpenSSL's plain ASN.1 reader and made from its modulus
// and exponent. OpenSSL 3's generic key decoding (d2i_PUBKEY) searches
// every provider's decoders under a process-wide lock: about 100 us a key,
// and threads that verify at once wait on each other.
EVP_PKEY* rsa_key_of(const Bytes& der) {
  AsnSequence info = whole_sequence(der.data(), der.size());
  if (!info || sk_ASN1_TYPE_num(info.get()) != 2) return nullptr;
  const ASN1_TYPE* algorithm = element(info, 0, V_ASN1_SEQUENCE);
  const ASN1_TYPE* key_bits = element(info, 1, V_ASN1_BIT_STRING);
  // The nested sequence is kept as its own DER encoding, header included, which is why
  // names_rsa_encryption can parse it again with whole_sequence.
  if (algorithm == nullptr || key_bits == nullptr || !names_rsa_encryption(algorithm->value.sequence)) {
    return nullptr;
  }
  const ASN1_BIT_STRING* bits = key_bits->value.bit_string;
  // With this flag set, the low three bits count the unused bits of the last byte. RSAPublicKey is
  // made of whole bytes, so any count but zero is refused.
  if ((bits->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0 && (bits->flags & 0x07) != 0) return nullptr;
  // RSAPublicKey: the modulus and the public exponent, both positive.
  AsnSequence rsa = whole_sequence(bits->data, static_cast<std::size_t>(bits->length));
  if (!rsa || sk_ASN1_TYPE_num(rsa.get()) != 2) return nullptr;
  const ASN1_TYPE* modulus = element(rsa, 0, V_ASN1_INTEGER);
  const ASN1_TYPE* exponent = element(rsa, 1, V_ASN1_INTEGER);
  if (modulus == nullptr || exponent == nullptr) return nullptr;
  Bignum n(ASN1_INTEGER_to_BN(modulus->value.integer, nullptr));
  Bignum e(ASN1_INTEGER_to_BN(exponent->value.integer, nullptr));
  if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get())) return nullptr;
  std::unique_ptr<OSSL_PARAM_BLD, ParamBuildFree> build(OSSL_PARAM_BLD_new());
  // The builder refers to n and e until OSSL_PARAM_BLD_to_param has run, so both must outlive that
  // call.
  if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM, ParamsFree> params(OSSL_PARAM_BLD_to_param(build.get()));
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
      EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    return nullptr;
  }
  // Ownership passes to the caller; from_record puts the pointer straight into Key::pkey.
  return key;
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  std::string letters;
  letters.reserve(text.size());
  std::size_t padding = 0;
  for (char c : text) {
    if (is_tag_space(c)) continue;
    if (c == '=') {
      // Once a "=" has been seen, only further "=" or whitespace may follow, so padding in the
      // middle of the text is refused.
      ++padding;
    } else if (padding > 0 || !is_base64_letter(c)) {
      return std::nullopt;
    }
    letters.push_back(c);
  }
  // Whitespace is already gone from this count. "QQ==" passes with four characters and two
  // paddings, while "QQ" fails on length and "====" on padding.
  if (letters.size() % 4 != 0 || padding > 2) return std::nullopt;
  Bytes out(letters.size() / 4 * 3);
  if (letters.empty()) return out;
  int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(letters.data()),
                                static_cast<int>(letters.size()));
  if (written < 0 || static_cast<std::size_t>(written) != out.size()) return std::nullopt;
  // EVP_DecodeBlock writes three bytes per four characters and counts padding as zero bytes.
  // "QQ==" yields three bytes, and dropping two leaves the single byte "A".
  out.resize(out.size() - padding);
  return out;
}

struct Sha256::Context {
  MdContext md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr);
}
// Defined here because unique_ptr needs the complete Context to delete it, and the header only
// declares that type.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view piece) {
  EVP_DigestUpdate(context_->md.get(), piece.data(), piece.size());
}

Bytes Sha256::finish() {
  // The buffer has room for the largest digest OpenSSL knows; the reported size, 32 for SHA-256,
  // then trims it.
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_DigestFinal_ex(context_->md.get(), digest.data(), &size);
  digest.resize(size);
  return digest;
}

struct PublicKey::Key {
  struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  };
  std::unique_ptr<EVP_PKEY, Free> pkey;
};

PublicKey::PublicKey(KeyType type, std::unique_ptr<Key> key) : type_(type), key_(std::move(key)) {}
PublicKey::~PublicKey() = default;
// A moved-from object has no Key left, so bits() and verifies() must not be called on it.
PublicKey::PublicKey(PublicKey&&) noexcept = default;
PublicKey& PublicKey::operator=(PublicKey&&) noexcept = default;

std::optional<PublicKey> PublicKey::from_record(KeyType type, const Bytes& data) {
  auto key = std::make_unique<Key>();
  if (type == KeyType::ed25519) {
    // OpenSSL returns null when the length is not that of an Ed25519 key, which the shared test
    // below turns into nullopt.
    key->pkey.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data.data(), data.size()));
  } else {
    // The DER must be the whole of p=, and an RSA key.
    key->pkey.reset(rsa_key_of(data));
  }
  if (!key->pkey) return std::nullopt;
  return PublicKey(type, std::move(key));
}

int PublicKey::bits() const { return EVP_PKEY_get_bits(key_->pkey.get()); }

bool PublicKey::verifies(std::string_view data, const Bytes& signature) const {
  MdContext context(EVP_MD_CTX_new());
  if (!context) return false;
  if (type_ == KeyType::rsa) {
    if (EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key_->pkey.get()) != 1) {
      return false;
    }
    // The result is 1 for a match, 0 for a mismatch and possibly negative on an error, so it must
    // be compared with 1 and not used as a truth value.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  }
  Sha256 digest;
  digest.update(data);
  Bytes hashed = digest.finish();
  // No digest is named because Ed25519 in OpenSSL takes the message itself; here that message is
  // the 32-byte SHA-256 digest.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), hashed.data(),
                          hashed.size()) == 1;
}

}  // namespace kalvora::dkim
