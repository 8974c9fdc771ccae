#include "dkim/dkim_crypto.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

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

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  std::string letters;
  letters.reserve(text.size());
  std::size_t padding = 0;
  for (char c : text) {
    if (is_tag_space(c)) continue;
    if (c == '=') {
      ++padding;
    } else if (padding > 0 || !is_base64_letter(c)) {
      return std::nullopt;
    }
    letters.push_back(c);
  }
  if (letters.size() % 4 != 0 || padding > 2) return std::nullopt;
  Bytes out(letters.size() / 4 * 3);
  if (letters.empty()) return out;
  int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(letters.data()),
                                static_cast<int>(letters.size()));
  if (written < 0 || static_cast<std::size_t>(written) != out.size()) return std::nullopt;
  out.resize(out.size() - padding);
  return out;
}

struct Sha256::Context {
  MdContext md{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr);
}
Sha256::~Sha256() = default;

void Sha256::update(std::string_view piece) {
  EVP_DigestUpdate(context_->md.get(), piece.data(), piece.size());
}

Bytes Sha256::finish() {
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
PublicKey::PublicKey(PublicKey&&) noexcept = default;
PublicKey& PublicKey::operator=(PublicKey&&) noexcept = default;

std::optional<PublicKey> PublicKey::from_record(KeyType type, const Bytes& data) {
  auto key = std::make_unique<Key>();
  if (type == KeyType::ed25519) {
    key->pkey.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, data.data(), data.size()));
  } else {
    const unsigned char* cursor = data.data();
    key->pkey.reset(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(data.size())));
    // The DER must be the whole of p=, and an RSA key.
    if (key->pkey && (cursor != data.data() + data.size() ||
                      EVP_PKEY_get_base_id(key->pkey.get()) != EVP_PKEY_RSA)) {
      key->pkey.reset();
    }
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
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  }
  Sha256 digest;
  digest.update(data);
  Bytes hashed = digest.finish();
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), hashed.data(),
                          hashed.size()) == 1;
}

}  // namespace kalvora::dkim
