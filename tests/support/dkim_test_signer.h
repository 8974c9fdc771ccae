#pragma once
// A DKIM signer for the verifier's tests, with the test-only keys under
// tests/fixtures/dkim/keys, and a scripted key zone. It selects the signed
// fields on its own (bottom-up, each instance once) and takes the
// canonicalizations from the verifier, which RFC 6376's example tests; the
// peer corpus checks both against other implementations.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dkim/dkim_questions.h"

namespace kalvora::dkim::testing {

struct SigningRequest {
  std::string key = "test-only-rsa2048.pem";
  std::string algorithm = "rsa-sha256";
  std::string domain = "dkim.example";
  std::string selector = "rsa2048";
  std::string canonicalization = "relaxed/relaxed";
  std::string signed_fields = "from:to:subject";
  std::optional<std::uint64_t> length;
  /// More tags, each ending in "; " ("t=1; x=2; ").
  std::string extra_tags;
};

/// The message with a DKIM-Signature field for the request in front.
std::string signed_message(const std::string& message, const SigningRequest& request);

/// The p= of a test key: base64 of the DER SubjectPublicKeyInfo for RSA,
/// of the 32 raw bytes for Ed25519.
std::string public_key_data(const std::string& key);

/// The text of a test fixture file under tests/fixtures/dkim.
std::string fixture(const std::string& name);

/// TXT answers by name; a name not listed does not exist. Every question is
/// recorded.
class FakeKeyZone final : public DkimQuestions {
 public:
  std::map<std::string, resolver::RecordLookup> answers;
  std::vector<std::string> asked;

  void publish(const std::string& name, const std::string& record) {
    answers[name].outcome = resolver::LookupOutcome::found;
    answers[name].values.push_back(record);
  }
  resolver::RecordLookup txt(const std::string& name) override {
    asked.push_back(name);
    auto found = answers.find(name);
    if (found == answers.end()) return {resolver::LookupOutcome::no_such_name, {}};
    return found->second;
  }
};

}  // namespace kalvora::dkim::testing
