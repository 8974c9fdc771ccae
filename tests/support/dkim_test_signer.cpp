/*
 * Produces DKIM-signed messages and matching public key data from PEM keys kept as fixtures.
 * signed_message hashes the canonical body, writes a DKIM-Signature field with an empty b=,
 * gathers the canonical header fields with that field last, signs the result and puts the finished
 * field in front of the unchanged message. Signing and public_key_data load keys through the same
 * helper, so a published key fits the signature when both are given the same file name. A missing
 * file or unreadable key throws std::runtime_error.
 */
#include "support/dkim_test_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "dkim/dkim_canon.h"
#include "dkim/dkim_crypto.h"
#include "dkim/dkim_message.h"
#include "text/text_rules.h"

namespace kalvora::dkim::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

std::string fixture_path(const std::string& name) {
  return std::string(KALVORA_TEST_DATA_DIR) + "/fixtures/dkim/" + name;
}

Key private_key(const std::string& key) {
  std::FILE* file = std::fopen(fixture_path("keys/" + key).c_str(), "r");
  if (file == nullptr) throw std::runtime_error("no test key " + key);
  // The file is closed before the result is tested, so a key that fails to parse does not leave it
  // open.
  Key loaded(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  if (!loaded) throw std::runtime_error("unreadable test key " + key);
  return loaded;
}

std::string base64(const unsigned char* data, std::size_t size) {
  // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte, which the resize removes.
  // For 32 bytes: 4 * 11 + 1 = 45 allocated, 44 kept.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string base64(const Bytes& bytes) { return base64(bytes.data(), bytes.size()); }

Canonicalization named(const std::string& name) {
  return name == "relaxed" ? Canonicalization::relaxed : Canonicalization::simple;
}

std::string lower(std::string text) {
  for (char& c : text) c = text::lower_ascii(c);
  return text;
}

// The key and the algorithm are named separately in the request, so the caller must pair them.
Bytes sign(EVP_PKEY* key, const std::string& algorithm, const std::string& data) {
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string input = data;
  const EVP_MD* md = EVP_sha256();
  // For ed25519-sha256 DKIM signs the SHA-256 digest of the data, not the data. Ed25519 does its
  // own hashing, so OpenSSL requires a null digest here.
  if (algorithm == "ed25519-sha256") {
    Sha256 digest;
    digest.update(data);
    Bytes hashed = digest.finish();
    input.assign(hashed.begin(), hashed.end());
    md = nullptr;
  }
  // The first EVP_DigestSign call only reports the largest size; the second writes the signature
  // and sets the real size.
  std::size_t size = 0;
  if (EVP_DigestSignInit(context.get(), nullptr, md, nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(input.data()),
                     input.size()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  Bytes signature(size);
  EVP_DigestSign(context.get(), signature.data(), &size,
                 reinterpret_cast<const unsigned char*>(input.data()), input.size());
  signature.resize(size);
  return signature;
}

}  // namespace

std::string fixture(const std::string& name) {
  // Binary mode keeps CRLF line ends as stored, which the canonicalizations and hashes depend on.
  std::ifstream in(fixture_path(name), std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string public_key_data(const std::string& key) {
  Key loaded = private_key(key);
  if (EVP_PKEY_get_base_id(loaded.get()) == EVP_PKEY_ED25519) {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(loaded.get(), raw, &size);
    return base64(raw, size);
  }
  // With a null pointer i2d_PUBKEY allocates the buffer itself, so it is released with
  // OPENSSL_free once encoded.
  unsigned char* der = nullptr;
  int size = i2d_PUBKEY(loaded.get(), &der);
  std::string out = base64(der, static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return out;
}

std::string signed_message(const std::string& message, const SigningRequest& request) {
  MessageParts parts = split_message(message);
  // Without a slash the one name applies to the header and the body is simple: "relaxed" means
  // relaxed/simple.
  std::size_t slash = request.canonicalization.find('/');
  Canonicalization header_canon = named(request.canonicalization.substr(0, slash));
  Canonicalization body_canon =
      named(slash == std::string::npos ? "simple" : request.canonicalization.substr(slash + 1));
  Sha256 body_digest;
  canonicalize_body(parts.body, body_canon, request.length,
                    [&body_digest](std::string_view piece) { body_digest.update(piece); });

  std::string field = "DKIM-Signature: v=1; a=" + request.algorithm + "; c=" + request.canonicalization +
                      "; d=" + request.domain + "; s=" + request.selector + ";\r\n\th=" +
                      request.signed_fields + "; " +
                      (request.length ? "l=" + std::to_string(*request.length) + "; " : "") +
                      request.extra_tags + "bh=" + base64(body_digest.finish()) + ";\r\n\tb=";

  std::string data;
  // Counts the instances of each name already signed. With two From fields and "from:from", the
  // first pass takes the lower one and the second skips it and takes the upper; a further "from"
  // finds nothing and adds nothing.
  std::map<std::string, std::size_t> used;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = request.signed_fields.find(':', start);
    std::string name = lower(request.signed_fields.substr(start, colon - start));
    std::size_t& skip = used[name];
    std::size_t seen = 0;
    for (auto it = parts.fields.rbegin(); it != parts.fields.rend(); ++it) {
      if (it->name != name) continue;
      if (seen++ == skip) {
        data += canonical_header_field(it->text, header_canon);
        ++skip;
        break;
      }
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // The signature field goes last and with b= still empty, as a verifier will rebuild it.
  data += canonical_signature_field(field, header_canon);
  Bytes signature = sign(private_key(request.key).get(), request.algorithm, data);
  // Folded as signers fold b=, 64 characters a line.
  std::string b = base64(signature);
  // Folding after signing is harmless because the value of b= is not covered. A 64-byte signature
  // gives 88 characters, so lines of 64 and 24.
  std::string folded;
  for (std::size_t i = 0; i < b.size(); i += 64) {
    if (i > 0) folded += "\r\n\t ";
    folded += b.substr(i, 64);
  }
  return field + folded + "\r\n" + message;
}

}  // namespace kalvora::dkim::testing
