// DKIM verification end to end: DNSClass against the lab's Unbound and NSD
// with the key records of dkim.example (tests/lab/zones/dkim.example.zone,
// made from the test-only keys by tests/fixtures/dkim/make_key_zone.py).

#include <gtest/gtest.h>

#include <string>

#include "kalvora/budget.h"
#include "kalvora/kalvora_c.h"
#include "lab.h"
#include "support/dkim_test_signer.h"

namespace kalvora::lab {
namespace {

using dkim::testing::SigningRequest;

// Signs a small message with test keys while the test runs, then has verify_dkim fetch the
// matching public keys from the lab's DNS and judge the signatures. The selector and domain given
// to signed_with choose the key record that is looked up, so most outcomes are decided by the zone
// and not by the message. Signing a text again puts the new signature on top, and results are
// listed from the top down. Other tests count questions to check the budget, a key server that
// stays silent and a message without signatures.
const std::string message =
    "From: Alice <alice@dkim.example>\r\n"
    "To: Bob <bob@example.net>\r\n"
    "Subject: lab\r\n"
    "\r\n"
    "Hello.\r\n";

// Only ed25519 and rsa1024 switch to a private key of their own; other selectors sign with the
// default key of SigningRequest. This is enough for selectors such as rsa512 or revoked, whose
// expected error comes from the key record, while twice and testing pass because their records
// match the default key.
std::string signed_with(const std::string& selector, const std::string& domain = "dkim.example") {
  SigningRequest request;
  request.selector = selector;
  request.domain = domain;
  if (selector == "ed25519") {
    request.key = "test-only-ed25519.pem";
    // The algorithm has to change together with the key type. The rsa1024 branch leaves it alone
    // because that key is still RSA.
    request.algorithm = "ed25519-sha256";
  } else if (selector == "rsa1024") {
    request.key = "test-only-rsa1024.pem";
  }
  return dkim::testing::signed_message(message, request);
}

struct KeyCase {
  const char* selector;
  const char* domain;
  DkimResult result;
  // Compared word for word with the reason the verifier reports, so rewording a reason in the
  // library means changing this table too.
  const char* reason;
};

TEST(DkimLab, EveryKeyRecordOfTheZone) {
  KALVORA_NEEDS_LAB();
  const KeyCase cases[] = {
      {"rsa2048", "dkim.example", DkimResult::pass, "signature verified"},
      {"rsa1024", "dkim.example", DkimResult::pass, "signature verified"},
      {"ed25519", "dkim.example", DkimResult::pass, "signature verified"},
      {"rsa2048", "sub.dkim.example", DkimResult::pass, "signature verified"},
      {"twice", "dkim.example", DkimResult::pass, "signature verified"},
      {"testing", "dkim.example", DkimResult::pass, "signature verified"},
      {"rsa512", "dkim.example", DkimResult::permerror, "RSA key under 1024 bits"},
      // Its record is larger than a datagram: the answer comes over TCP.
      {"rsa8192", "dkim.example", DkimResult::permerror, "RSA key over 4096 bits"},
      {"revoked", "dkim.example", DkimResult::permerror, "key revoked"},
      {"sha1only", "dkim.example", DkimResult::permerror, "key does not allow sha256"},
      {"wrongtype", "dkim.example", DkimResult::permerror, "key type does not match a="},
      {"notemail", "dkim.example", DkimResult::permerror, "key not for email"},
      {"garbage", "dkim.example", DkimResult::permerror, "key data not base64"},
      {"notakey", "dkim.example", DkimResult::permerror, "key record syntax"},
      {"version", "dkim.example", DkimResult::permerror, "key record version not DKIM1"},
      {"missing", "dkim.example", DkimResult::permerror, "no key record"},
      {"rsa2048", "nowhere.example", DkimResult::permerror, "no key record"},
  };
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    for (const KeyCase& c : cases) {
      DkimVerification verification = dns.verify_dkim(signed_with(c.selector, c.domain));
      // Stops here when the count is wrong, because the next line reads element 0.
      ASSERT_EQ(verification.signatures.size(), 1u);
      const DkimSignatureResult& signature = verification.signatures[0];
      EXPECT_EQ(dkim_result_name(signature.result), dkim_result_name(c.result))
          << c.selector << "." << c.domain << ": " << signature.reason;
      EXPECT_EQ(signature.reason, c.reason) << c.selector << "." << c.domain;
      // The flag is expected for the testing selector alone, and it does not alter the result:
      // that row still expects pass.
      EXPECT_EQ(signature.testing, std::string(c.selector) == "testing");
    }
  });
}

TEST(DkimLab, AKeyServerThatNeverAnswersIsATemporaryError) {
  KALVORA_NEEDS_LAB();
  // Combines Unbound's address with the settings for short time-outs, so the test need not sit
  // through the default wait.
  Resolver short_waits{lab_variable("KALVORA_LAB_UNBOUND_RESOLV_CONF"),
                       lab_variable("KALVORA_LAB_SHORT_TIMEOUT_DIR")};
  on_thread_using(short_waits, [] {
    DNSClass dns;
    DkimVerification verification;
    ExchangeCounters made =
        counted([&] { verification = dns.verify_dkim(signed_with("rsa2048", "quiet.dkim.example")); });
    ASSERT_EQ(verification.signatures.size(), 1u);
    EXPECT_EQ(verification.signatures[0].result, DkimResult::temperror);
    EXPECT_EQ(verification.signatures[0].reason, "key lookup failed");
    EXPECT_TRUE(verification.has_temperror());
    EXPECT_EQ(overall_dkim_result(verification), DkimResult::temperror);
    // Which side gives up first depends on timing: either the client's own wait runs out or
    // Unbound reports a server failure. Both are accepted, so the sum is tested.
    EXPECT_GT(made.timeouts + made.server_failures, 0u);
    // However many attempts were made, they count as one failed question, since one signature
    // needs one key.
    EXPECT_EQ(made.failed_questions, 1u);
  });
}

TEST(DkimLab, TheKeysOfOneMessageShareItsQuestionBudget) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    // The first number allows two questions per message, fewer than the four keys needed below.
    set_evaluation_budget({2, 0});
    DNSClass dns;
    std::string text = message;
    // Signed in this order, the results come out reversed: index 0 is twice, 1 is testing, 2 is
    // rsa1024 and 3 is rsa2048.
    for (const char* selector : {"rsa2048", "rsa1024", "testing", "twice"}) {
      SigningRequest request;
      request.selector = selector;
      // The other three selectors publish the public half of the default key.
      if (std::string(selector) == "rsa1024") request.key = "test-only-rsa1024.pem";
      text = dkim::testing::signed_message(text, request);
    }
    DkimVerification first;
    ExchangeCounters made = counted([&] { first = dns.verify_dkim(text); });
    ASSERT_EQ(first.signatures.size(), 4u);
    // The newest signature is on top: twice and testing are asked first.
    EXPECT_EQ(first.signatures[0].result, DkimResult::pass);
    EXPECT_EQ(first.signatures[1].result, DkimResult::pass);
    // A key that was not asked for because the budget ran out gives temperror, not permerror,
    // since nothing is known about its record.
    EXPECT_EQ(first.signatures[2].result, DkimResult::temperror);
    EXPECT_EQ(first.signatures[3].result, DkimResult::temperror);
    EXPECT_EQ(made.budget_exhausted, 2u);
    EXPECT_EQ(made.failed_questions, 2u) << "a question the budget cut is a failed one";
    // The next message has a budget of its own, as large.
    DkimVerification second;
    ExchangeCounters again = counted([&] { second = dns.verify_dkim(text); });
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(second.signatures[i].result, first.signatures[i].result);
    // Four signatures need keys but only two questions count, so those refused by the budget are
    // not included. The two keys are asked for again although the first run had them; the answer
    // cache may still serve them without a datagram.
    EXPECT_EQ(questions_asked(again), 2u);
  });
}

TEST(DkimLab, AnUnsignedMessageAsksNothing) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    DNSClass dns;
    DkimVerification verification;
    ExchangeCounters made = counted([&] { verification = dns.verify_dkim(message); });
    EXPECT_TRUE(verification.signatures.empty());
    EXPECT_EQ(overall_dkim_result(verification), DkimResult::none);
    // With no signature there is no selector or domain to look up, so no question may be made.
    EXPECT_EQ(questions_asked(made), 0u);
  });
}

TEST(DkimLab, TheCInterfaceGivesEverySignature) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    kalvora_dns* dns = kalvora_dns_new();
    ASSERT_NE(dns, nullptr);
    std::string text = signed_with("missing");
    // The default request signs on top of the signature with the missing key, so the good one
    // becomes index 0 and the bad one index 1.
    text = dkim::testing::signed_message(text, SigningRequest{});
    kalvora_dkim_verification* verification = kalvora_verify_dkim(dns, text.data(), text.size(), 0);
    ASSERT_NE(verification, nullptr);
    // One passing signature is enough for the overall pass, although the other ends in permerror.
    EXPECT_EQ(verification->result, KALVORA_DKIM_PASS);
    EXPECT_EQ(std::string(verification->result_name.data), "pass");
    ASSERT_EQ(verification->signature_count, 2u);
    const kalvora_dkim_signature& passed = verification->signatures[0];
    EXPECT_EQ(passed.result, KALVORA_DKIM_PASS);
    EXPECT_EQ(std::string(passed.domain.data, passed.domain.size), "dkim.example");
    EXPECT_EQ(std::string(passed.selector.data), "rsa2048");
    // DKIM gives a signature without an i= tag the identity "@" followed by its domain.
    EXPECT_EQ(std::string(passed.identity.data), "@dkim.example");
    EXPECT_EQ(std::string(passed.algorithm.data), "rsa-sha256");
    EXPECT_EQ(passed.header_b.size, header_b_length);
    EXPECT_EQ(passed.checked, 1);
    const kalvora_dkim_signature& missing = verification->signatures[1];
    EXPECT_EQ(missing.result, KALVORA_DKIM_PERMERROR);
    EXPECT_EQ(std::string(missing.reason.data), "no key record");
    EXPECT_EQ(verification->problem.size, 0u);
    kalvora_dkim_verification_free(verification);

    // The last argument limits how many signatures are checked: 1 stops after the top one, while
    // the 0 above let both be checked.
    kalvora_dkim_verification* one = kalvora_verify_dkim(dns, text.data(), text.size(), 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->signatures[1].checked, 0);
    // A signature beyond the limit stays in the list, as neutral with checked at 0, so callers
    // must look at checked before reading the result as a finding.
    EXPECT_EQ(one->signatures[1].result, KALVORA_DKIM_NEUTRAL);
    kalvora_dkim_verification_free(one);
    EXPECT_EQ(kalvora_verify_dkim(dns, nullptr, 3, 0), nullptr);
    EXPECT_EQ(kalvora_verify_dkim(nullptr, text.data(), text.size(), 0), nullptr);
    // Freeing NULL must be harmless, so callers may free the result of a failed call.
    kalvora_dkim_verification_free(nullptr);
    kalvora_dns_free(dns);
  });
}

}  // namespace
}  // namespace kalvora::lab
