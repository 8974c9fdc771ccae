// DKIM verification of whole messages over a scripted key zone: RFC 8463's
// own signed message, each way a signature passes, fails or cannot be
// used, what a DNS failure gives, and the bounds against hostile input.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "dkim/dkim_message.h"
#include "dkim/dkim_verify.h"
#include "support/dkim_test_signer.h"

namespace kalvora::dkim {
namespace {

using testing::FakeKeyZone;
using testing::SigningRequest;

// Seconds since the Unix epoch. verify() passes this fixed time as the clock, so the t= and x=
// cases give the same answer on whatever day the tests run.
constexpr std::uint64_t now = 1'800'000'000;

// The double space and fold in Subject and the trailing spaces after "Bob," make simple and
// relaxed produce different bytes. Later tests search for exact pieces of this text and count its
// relaxed body as 25 bytes, so an edit here reaches the change, over-signing and length cases.
const std::string message =
    "From: Alice <alice@dkim.example>\r\n"
    "To: Bob <bob@example.net>\r\n"
    "Subject: A  folded\r\n"
    "\tsubject\r\n"
    "Date: Sun, 3 Jan 2027 07:00:00 +0000\r\n"
    "\r\n"
    "Hello Bob,  \r\n"
    "\r\n"
    "the body.\r\n"
    "\r\n";

// Gives each test a fresh zone with three usable keys, so answers and recorded questions do not
// carry over. A typical test signs the message with testing::signed_message, changes the text or
// the zone, runs it through verify() or only(), and compares both result and reason.
class DkimVerify : public ::testing::Test {
 protected:
  // The selector is the first label of each name. A default SigningRequest signs for rsa2048, so a
  // test that replaces that one record decides which key a default signature meets.
  void SetUp() override {
    zone.publish("rsa2048._domainkey.dkim.example",
                 "v=DKIM1; k=rsa; p=" + testing::public_key_data("test-only-rsa2048.pem"));
    zone.publish("rsa1024._domainkey.dkim.example",
                 "v=DKIM1; k=rsa; p=" + testing::public_key_data("test-only-rsa1024.pem"));
    zone.publish("ed25519._domainkey.dkim.example",
                 "v=DKIM1; k=ed25519; p=" + testing::public_key_data("test-only-ed25519.pem"));
  }

  // The flood test relies on this default of 5 when it counts the questions put to the zone.
  DkimVerification verify(const std::string& text, std::size_t max_signatures = 5) {
    DkimOptions options;
    options.now = now;
    options.max_signatures = max_signatures;
    return verify_message(zone, text, options);
  }

  // EXPECT is used because a fatal ASSERT works only in functions that return void. The code
  // therefore runs on after a wrong count, and an empty list has to give a default result instead
  // of a read past the end.
  DkimSignatureResult only(const std::string& text) {
    DkimVerification verification = verify(text);
    EXPECT_EQ(verification.signatures.size(), 1u);
    return verification.signatures.empty() ? DkimSignatureResult{} : verification.signatures[0];
  }

  FakeKeyZone zone;
};

TEST_F(DkimVerify, Rfc8463AppendixAVerifiesWithBothKeys) {
  std::istringstream keys(testing::fixture("rfc8463-appendix-a.keys"));
  std::string name;
  // Each line of the fixture holds a DNS name, one separator and the record. Reading the name with
  // >> stops at the separator, so getline still picks it up and substr(1) drops it. A name with
  // nothing after it would make substr throw.
  std::string record;
  while (keys >> name && std::getline(keys, record)) zone.publish(name, record.substr(1));
  DkimVerification verification = verify(testing::fixture("rfc8463-appendix-a.eml"));
  ASSERT_EQ(verification.signatures.size(), 2u);
  for (const DkimSignatureResult& signature : verification.signatures) {
    EXPECT_EQ(signature.result, DkimResult::pass) << signature.algorithm << ": " << signature.reason;
    EXPECT_EQ(signature.domain, "football.example.com");
    EXPECT_EQ(signature.identity, "@football.example.com");
    EXPECT_TRUE(signature.checked);
  }
  EXPECT_EQ(verification.signatures[0].algorithm, "ed25519-sha256");
  EXPECT_EQ(verification.signatures[0].selector, "brisbane");
  // header_b is the first 12 characters of b=, enough to tell apart two signatures of the same
  // domain.
  EXPECT_EQ(verification.signatures[0].header_b, "/gCrinpcQOoI");
  EXPECT_EQ(verification.signatures[1].header_b, "F45dVWDfMbQD");

  // One byte of the body changed: both body hashes fail.
  std::string changed = testing::fixture("rfc8463-appendix-a.eml");
  // Neither canonicalization folds case in the body, so changing the case of one letter is enough
  // to break both bh= values.
  changed.replace(changed.find("hungry"), 6, "Hungry");
  for (const DkimSignatureResult& signature : verify(changed).signatures) {
    EXPECT_EQ(signature.result, DkimResult::fail);
    EXPECT_EQ(signature.reason, "body hash did not verify");
  }
}

TEST_F(DkimVerify, EveryCanonicalizationPairAndBothAlgorithmsPass) {
  // The last two entries name only the header form, which leaves the body at simple, and signer
  // and verifier must agree on that. With three keys for each entry the loops verify 18 messages.
  for (std::string canonicalization : {"simple/simple", "simple/relaxed", "relaxed/simple",
                                       "relaxed/relaxed", "simple", "relaxed"}) {
    for (auto [key, algorithm, selector] :
         {std::tuple{"test-only-rsa2048.pem", "rsa-sha256", "rsa2048"},
          std::tuple{"test-only-rsa1024.pem", "rsa-sha256", "rsa1024"},
          std::tuple{"test-only-ed25519.pem", "ed25519-sha256", "ed25519"}}) {
      SigningRequest request;
      request.key = key;
      request.algorithm = algorithm;
      request.selector = selector;
      request.canonicalization = canonicalization;
      DkimSignatureResult result = only(testing::signed_message(message, request));
      EXPECT_EQ(result.result, DkimResult::pass) << canonicalization << " " << algorithm << ": " << result.reason;
    }
  }
}

TEST_F(DkimVerify, ChangesAfterSigningFailAsEachCanonicalizationSays) {
  struct Case {
    std::string canonicalization;
    std::string from;
    std::string to;
    DkimResult result;
    std::string reason;
  };
  // The reason tells which hash broke. A body edit gives "body hash did not verify", while an edit
  // to a signed field leaves the body hash right and gives "signature did not verify". In the
  // first row the old and the new text both relax to "Hello Bob,", so the signature holds.
  const Case cases[] = {
      {"relaxed/relaxed", "Hello Bob,  ", "Hello   Bob,", DkimResult::pass, "signature verified"},
      {"relaxed/relaxed", "the body.\r\n\r\n", "the body.\r\n\r\n\r\n\r\n", DkimResult::pass, "signature verified"},
      {"simple/simple", "Hello Bob,  ", "Hello   Bob,", DkimResult::fail, "body hash did not verify"},
      {"relaxed/relaxed", "the body.", "the bodY.", DkimResult::fail, "body hash did not verify"},
      {"relaxed/relaxed", "Subject: A  folded\r\n\tsubject", "SUBJECT:   A folded subject", DkimResult::pass,
       "signature verified"},
      {"simple/relaxed", "Subject: A  folded", "Subject: A folded", DkimResult::fail, "signature did not verify"},
      {"relaxed/relaxed", "To: Bob", "To: Eve", DkimResult::fail, "signature did not verify"},
      // An unsigned field may change.
      {"relaxed/relaxed", "Date: Sun", "Date: Mon", DkimResult::pass, "signature verified"},
  };
  for (const Case& c : cases) {
    SigningRequest request;
    request.canonicalization = c.canonicalization;
    std::string signed_text = testing::signed_message(message, request);
    // The edit comes after signing and hits the first match in the whole text, the added
    // DKIM-Signature field included. Each search text must occur there, because replace throws
    // when find returns npos.
    signed_text.replace(signed_text.find(c.from), c.from.size(), c.to);
    DkimSignatureResult result = only(signed_text);
    EXPECT_EQ(result.result, c.result) << c.canonicalization << " " << c.to;
    EXPECT_EQ(result.reason, c.reason) << c.canonicalization << " " << c.to;
  }
}

TEST_F(DkimVerify, OverSignedFieldsRefuseAnAddedInstanceAndAbsentFieldsCountAsEmpty) {
  SigningRequest request;
  // From and Subject are listed twice though the message has one of each, and Reply-To though it
  // has none; the surplus entries add nothing to the signed data. An instance added later fills
  // such an entry, so the hashed data changes and the signature breaks.
  request.signed_fields = "from:to:subject:from:subject:reply-to";
  std::string signed_text = testing::signed_message(message, request);
  EXPECT_EQ(only(signed_text).result, DkimResult::pass);
  // A second From (or a Reply-To, signed as absent) added later breaks it.
  for (std::string added : {"From: Mallory <m@evil.example>\r\n", "Reply-To: m@evil.example\r\n"}) {
    std::string forged = signed_text;
    forged.insert(forged.find("To: Bob"), added);
    EXPECT_EQ(only(forged).result, DkimResult::fail) << added;
  }
  // Without over-signing, a From added on top is what the verifier takes.
  request.signed_fields = "from:to:subject";
  std::string plain = testing::signed_message(message, request);
  std::string forged = plain;
  // The added From lands between the original one and To. DKIM picks instances from the bottom of
  // the header up, so the single "from" entry takes the added field in place of Alice's and the
  // signed data no longer matches.
  forged.insert(forged.find("To: Bob"), "From: Mallory <m@evil.example>\r\n");
  EXPECT_EQ(only(forged).result, DkimResult::fail);
}

TEST_F(DkimVerify, LengthLimitReportsWhatItLeavesUnsigned) {
  SigningRequest request;
  // With l=10 the signature covers just "Hello Bob,", and it passes although the rest of the body
  // is unsigned. A pass alone does not vouch for the whole body, so unsigned_body_bytes has to be
  // read with it: 25 - 10 = 15.
  request.length = 10;
  std::string signed_text = testing::signed_message(message, request);
  DkimSignatureResult result = only(signed_text);
  EXPECT_EQ(result.result, DkimResult::pass) << result.reason;
  // "Hello Bob,\r\n\r\nthe body.\r\n" relaxed is 25 bytes.
  EXPECT_EQ(result.unsigned_body_bytes, 15u);
  // The empty last line was dropped while it ended the body, but with text after it, it is kept.
  // The relaxed body is now 25 + 2 + 10 = 37 bytes, of which 37 - 10 = 27 are unsigned.
  DkimSignatureResult appended = only(signed_text + "Buy now!\r\n");
  EXPECT_EQ(appended.result, DkimResult::pass);
  // The empty line before the added one now counts too.
  EXPECT_EQ(appended.unsigned_body_bytes, 27u);
  // A body cut below l= does not verify.
  request.length = 500;
  // The signature claims 500 bytes where the relaxed body has 25. This gets its own reason, so it
  // can be told apart from a body of sufficient length whose hash differs.
  DkimSignatureResult cut = only(testing::signed_message(message, request));
  EXPECT_EQ(cut.result, DkimResult::fail);
  EXPECT_EQ(cut.reason, "body shorter than l=");
}

TEST_F(DkimVerify, KeyRecordsThatRefuseTheSignature) {
  std::string rsa2048 = testing::public_key_data("test-only-rsa2048.pem");
  struct Case {
    std::string record;
    std::string reason;
  };
  // Each row gives permerror and not fail: the key cannot be used, so nothing is learned about the
  // message itself. Cutting p= to 40 characters leaves valid base64, ten groups of four, so the
  // refusal comes from reading the 30 decoded bytes as a key.
  const Case cases[] = {
      {"v=DKIM1; k=rsa; p=", "key revoked"},
      {"v=DKIM1; k=ed25519; p=" + rsa2048, "key type does not match a="},
      {"v=DKIM1; k=rsa; h=sha1; p=" + rsa2048, "key does not allow sha256"},
      {"v=DKIM1; k=rsa; s=other; p=" + rsa2048, "key not for email"},
      {"v=DKIM1; k=rsa; p=" + testing::public_key_data("test-only-rsa512.pem"), "RSA key under 1024 bits"},
      {"v=DKIM1; k=rsa; p=" + testing::public_key_data("test-only-rsa8192.pem"), "RSA key over 4096 bits"},
      {"v=DKIM1; k=rsa; p=aGVsbG8=", "key data unusable"},
      {"v=DKIM1; k=rsa; p=" + rsa2048.substr(0, 40), "key data unusable"},
      // The whole of p= is the key: three zero bytes after its DER (the
      // 294 bytes of a 2048-bit key take no base64 padding).
      {"v=DKIM1; k=rsa; p=" + rsa2048 + "AAAA", "key data unusable"},
      // A bare PKCS#1 RSAPublicKey of the 512-bit key, without the
      // SubjectPublicKeyInfo around it.
      {"v=DKIM1; k=rsa; p=MEgCQQDAtgYQYxbCLzXpmVT0A2BYnCi38V4gy7kZB/RkDo71dnYCJQC/6QA3GTMkRhRrPhrP7y3I0PyHRFkWUfA6FmsLAgMBAAE=",
       "key data unusable"},
      // A SubjectPublicKeyInfo of an EC P-256 key: no RSA key.
      {"v=DKIM1; k=rsa; p=MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEouf5kY4eoWasOXQRHE2JjYRaJ34xkorK8aYBaf8+uILKuKTQglchFOaBWEst7TUPW/tp/FXHArEuD2eQI+AuWQ==",
       "key data unusable"},
      {"v=DKIM1; k=rsa; p=%%%", "key data not base64"},
      {"some other TXT record", "key record syntax"},
  };
  for (const Case& c : cases) {
    // publish() adds to the records a name already has. Without the clear, the good key from SetUp
    // would stay in front, and as the first usable record is taken, the rows would pass.
    zone.answers.clear();
    zone.publish("rsa2048._domainkey.dkim.example", c.record);
    DkimSignatureResult result = only(testing::signed_message(message, SigningRequest{}));
    EXPECT_EQ(result.result, DkimResult::permerror) << c.record;
    EXPECT_EQ(result.reason, c.reason) << c.record;
  }
  // Of several records the first usable one is the key.
  zone.answers.clear();
  zone.publish("rsa2048._domainkey.dkim.example", "not a key");
  zone.publish("rsa2048._domainkey.dkim.example", "v=DKIM1; p=" + rsa2048);
  EXPECT_EQ(only(testing::signed_message(message, SigningRequest{})).result, DkimResult::pass);
}

TEST_F(DkimVerify, TestingAndSameDomainFlagsOfTheKey) {
  std::string rsa2048 = testing::public_key_data("test-only-rsa2048.pem");
  // The flag t=y does not change the verdict: the signature passes, and testing is set for the
  // caller to weigh.
  zone.publish("testing._domainkey.dkim.example", "v=DKIM1; t=y; p=" + rsa2048);
  zone.publish("strict._domainkey.dkim.example", "v=DKIM1; t=s; p=" + rsa2048);
  SigningRequest request;
  request.selector = "testing";
  DkimSignatureResult testing_key = only(testing::signed_message(message, request));
  EXPECT_EQ(testing_key.result, DkimResult::pass);
  EXPECT_TRUE(testing_key.testing);

  request.selector = "strict";
  // Under t=s the domain in i= must equal d=, so mail.dkim.example is refused where an ordinary
  // key would admit it. The comparison ignores case, which is why DKIM.example passes below. The
  // value ends in a semicolon and a space so that another tag can follow it.
  request.extra_tags = "i=alice@mail.dkim.example; ";
  DkimSignatureResult sub = only(testing::signed_message(message, request));
  EXPECT_EQ(sub.result, DkimResult::permerror);
  EXPECT_EQ(sub.reason, "i= not d= itself (key t=s)");
  request.extra_tags = "i=alice@DKIM.example; ";
  EXPECT_EQ(only(testing::signed_message(message, request)).result, DkimResult::pass);
}

TEST_F(DkimVerify, ADnsFailureIsATemporaryErrorAndAMissingKeyIsPermanent) {
  struct Case {
    resolver::LookupOutcome outcome;
    DkimResult result;
    std::string reason;
  };
  // Only a failed lookup is temporary, since asking again later may succeed. A missing record or
  // an unusable name is final for this message.
  const Case cases[] = {
      {resolver::LookupOutcome::failed, DkimResult::temperror, "key lookup failed"},
      {resolver::LookupOutcome::no_such_name, DkimResult::permerror, "no key record"},
      {resolver::LookupOutcome::no_data, DkimResult::permerror, "no key record"},
      {resolver::LookupOutcome::invalid_name, DkimResult::permerror, "key name not a domain name"},
  };
  for (const Case& c : cases) {
    // The assignment replaces the whole answer, including the record from SetUp, so no clear is
    // needed between rows.
    zone.answers["rsa2048._domainkey.dkim.example"] = {c.outcome, {}};
    DkimSignatureResult result = only(testing::signed_message(message, SigningRequest{}));
    EXPECT_EQ(result.result, c.result);
    EXPECT_EQ(result.reason, c.reason);
  }
}

TEST_F(DkimVerify, TimesAndTheRefusedAlgorithmAskNoKey) {
  struct Case {
    SigningRequest request;
    std::string reason;
  };
  SigningRequest expired;
  expired.extra_tags = "t=1000; x=2000; ";
  SigningRequest sha1;
  sha1.algorithm = "rsa-sha1";
  // Both refusals can be decided from the signature field alone, so they must come before the key
  // lookup, and the empty list of questions pins that order. An x= of 2000 lies far before now,
  // while now + 60 further down has not yet passed.
  const Case cases[] = {{expired, "signature expired"}, {sha1, "rsa-sha1 not accepted"}};
  for (const Case& c : cases) {
    zone.asked.clear();
    DkimSignatureResult result = only(testing::signed_message(message, c.request));
    EXPECT_EQ(result.result, DkimResult::permerror);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_TRUE(zone.asked.empty());
  }
  SigningRequest valid;
  valid.extra_tags = "t=1000; x=" + std::to_string(now + 60) + "; ";
  EXPECT_EQ(only(testing::signed_message(message, valid)).result, DkimResult::pass);
}

TEST_F(DkimVerify, SignaturesBeyondTheLimitAreReportedUncheckedWithoutAQuestion) {
  std::string text = message;
  for (int i = 0; i < 8; ++i) text = testing::signed_message(text, SigningRequest{});
  DkimVerification verification = verify(text, 3);
  ASSERT_EQ(verification.signatures.size(), 8u);
  // The eight signatures name the same key, yet three checks make three questions: the zone is
  // asked once for each checked signature and an earlier answer is not reused. The other five are
  // still parsed, so their domain is reported, but their result stays neutral.
  EXPECT_EQ(zone.asked.size(), 3u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(verification.signatures[i].checked, i < 3);
    EXPECT_EQ(verification.signatures[i].domain, "dkim.example");
    EXPECT_EQ(verification.signatures[i].result, i < 3 ? DkimResult::pass : DkimResult::neutral);
  }
}

TEST_F(DkimVerify, HostileInputIsBounded) {
  // Ten thousand signatures: each reported, five checked, five questions.
  std::string many;
  // Each field is 87 bytes with its CRLF, so ten thousand take 870,000 bytes and stay below the 1
  // MiB header bound. Longer fields or more of them could cross it, and then no signature would be
  // reported at all.
  for (int i = 0; i < 10000; ++i) {
    many += "DKIM-Signature: v=1; a=rsa-sha256; d=dkim.example; s=rsa2048; h=from; bh=aGk=; b=aGk=\r\n";
  }
  DkimVerification flood = verify(many + message);
  EXPECT_EQ(flood.signatures.size(), 10000u);
  EXPECT_EQ(zone.asked.size(), 5u);

  // A huge h= list is refused before any question.
  std::string huge_h = "DKIM-Signature: v=1; a=rsa-sha256; d=dkim.example; s=rsa2048; bh=aGk=; b=aGk=; h=from";
  // The field grows to about 500,000 bytes, which is still below the header bound, so the limit on
  // names in h= is what refuses it.
  for (int i = 0; i < 100000; ++i) huge_h += ":from";
  zone.asked.clear();
  DkimSignatureResult refused = only(huge_h + "\r\n" + message);
  EXPECT_EQ(refused.reason, "h= lists too many fields");
  EXPECT_TRUE(zone.asked.empty());

  // Base64 garbage in b= and bh=.
  EXPECT_EQ(only("DKIM-Signature: v=1; a=rsa-sha256; d=dkim.example; s=rsa2048; h=from; bh=aGk=; b=\x01\xff%%\r\n" +
                 message).reason,
            "signature syntax");
  EXPECT_EQ(only("DKIM-Signature: v=1; a=rsa-sha256; d=dkim.example; s=rsa2048; h=from; bh=a=b=; b=aGk=\r\n" +
                 message).reason,
            "bh= not base64");

  // A header section past the bound is not read at all.
  std::string big_header = "X-Filler: " + std::string(dkim::max_header_bytes, 'x') + "\r\n";
  // The filler value alone is max_header_bytes long, so the field name pushes the section over the
  // bound. The signature list is empty, as for an unsigned message, and only problem tells the two
  // apart.
  DkimVerification too_big = verify(testing::signed_message(big_header + message, SigningRequest{}));
  EXPECT_TRUE(too_big.signatures.empty());
  EXPECT_EQ(too_big.problem, "header section over 1 MiB");

  // Megabytes of body verify, folded lines and all.
  std::string body_lines;
  // Each line is 35 bytes, so the loop adds 3.5 MB. The tab and the double space in it give
  // relaxed something to shrink on every line.
  for (int i = 0; i < 100000; ++i) body_lines += "a line of the body \t with  spaces\r\n";
  for (std::string canonicalization : {"simple/simple", "relaxed/relaxed"}) {
    SigningRequest request;
    request.canonicalization = canonicalization;
    EXPECT_EQ(only(testing::signed_message(message + body_lines, request)).result, DkimResult::pass);
  }
}

TEST_F(DkimVerify, BareLineFeedsAreTakenAsLineEnds) {
  std::string signed_text = testing::signed_message(message, SigningRequest{});
  std::string bare;
  // The text has no lone CR, so dropping each CR turns every CRLF into a bare LF. canonical_body
  // treats a lone LF as an ordinary byte, so verify_message has to restore the CRLFs before the
  // hashes are taken, or both would differ from what was signed.
  for (char c : signed_text) {
    if (c != '\r') bare.push_back(c);
  }
  EXPECT_EQ(only(bare).result, DkimResult::pass);
}

TEST_F(DkimVerify, AMessageWithoutSignaturesHasNone) {
  // An unsigned message is no error: the list is empty, the overall result is none, and the zone
  // is not asked.
  DkimVerification verification = verify(message);
  EXPECT_TRUE(verification.signatures.empty());
  EXPECT_EQ(overall_dkim_result(verification), DkimResult::none);
  EXPECT_TRUE(zone.asked.empty());
}

}  // namespace
}  // namespace kalvora::dkim
