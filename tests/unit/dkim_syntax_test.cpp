// The DKIM syntax: tag lists, the canonicalizations (with RFC 6376 3.4.5's
// example), key records and DKIM-Signature values.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dkim/dkim_canon.h"
#include "dkim/dkim_crypto.h"
#include "dkim/dkim_key.h"
#include "dkim/dkim_signature.h"
#include "dkim/dkim_tags.h"

namespace kalvora::dkim {
namespace {

TEST(DkimTagList, ReadsWhatRfc6376AllowsAndRefusesTheRest) {
  struct Case {
    std::string text;
    std::optional<std::vector<std::pair<std::string, std::string>>> tags;
  };
  using Tags = std::vector<std::pair<std::string, std::string>>;
  // A row with nullopt must be refused as a whole: one bad tag spoils the list, and so does a
  // repeated name. Whitespace around names and values is trimmed, but spaces and folds inside a
  // value are kept, so a folded b= comes back with its CRLF.
  const Case cases[] = {
      {"v=1; a=rsa-sha256", Tags{{"v", "1"}, {"a", "rsa-sha256"}}},
      {"v=1;", Tags{{"v", "1"}}},
      {" v = 1 ;\r\n\t a=b c ; ", Tags{{"v", "1"}, {"a", "b c"}}},
      {"b=abc\r\n def;x=", Tags{{"b", "abc\r\n def"}, {"x", ""}}},
      {"z_9=ok", Tags{{"z_9", "ok"}}},
      {"", std::nullopt},
      {";", std::nullopt},
      {"v=1;;a=2", std::nullopt},
      {"novalue", std::nullopt},
      {"9a=1", std::nullopt},
      {"a-b=1", std::nullopt},
      {"=1", std::nullopt},
      {"v=1; v=2", std::nullopt},
      {std::string("v=1\x01"), std::nullopt},
      {"a=caf\xc3\xa9", Tags{{"a", "caf\xc3\xa9"}}},
  };
  for (const Case& c : cases) {
    auto parsed = parse_tag_list(c.text);
    // This is an ASSERT because the loop later dereferences c.tags. If a list parsed that should
    // have been refused, going on would read an empty optional.
    ASSERT_EQ(parsed.has_value(), c.tags.has_value()) << c.text;
    if (!parsed) continue;
    Tags got;
    for (const Tag& tag : *parsed) got.emplace_back(tag.name, tag.value);
    EXPECT_EQ(got, *c.tags) << c.text;
  }
}

TEST(DkimTagList, KeepsWhereEachValueLiesForBlankingBEquals) {
  std::string text = "v=1; b= abc\r\n def ; bh=x";
  auto tags = parse_tag_list(text);
  ASSERT_TRUE(tags);
  const Tag* b = find_tag(*tags, "b");
  ASSERT_NE(b, nullptr);
  // after_equals is the offset just past the "=" (7 here) and spec_end that of the closing
  // semicolon (18), so cutting between them drops the value with its fold and surrounding spaces.
  // The header hash is taken over the signature field with b= emptied like this, so an offset
  // wrong by one byte would break verification.
  EXPECT_EQ(text.substr(0, b->after_equals) + text.substr(b->spec_end), "v=1; b=; bh=x");
}

TEST(DkimTagList, RefusesMoreTagsThanAnyRecordCarries) {
  std::string text;
  // The loop includes i == max_tags and so writes max_tags + 1 tags, one over the bound. The names
  // t0, t1 and so on differ because a repeated name would be refused by itself and leave the bound
  // untested.
  for (std::size_t i = 0; i <= max_tags; ++i) text += "t" + std::to_string(i) + "=x;";
  EXPECT_FALSE(parse_tag_list(text));
}

// RFC 6376 3.4.5, the example of both canonicalizations.
constexpr std::string_view example_header[] = {"A: X", "B : Y\t\r\n\tZ  "};
constexpr std::string_view example_body = " C \r\nD \t E\r\n\r\n\r\n";

TEST(DkimCanonicalization, Rfc6376Section345Example) {
  std::string relaxed;
  std::string simple;
  for (std::string_view field : example_header) {
    relaxed += canonical_header_field(field, Canonicalization::relaxed);
    simple += canonical_header_field(field, Canonicalization::simple);
  }
  // Relaxed lowercases the name, drops the whitespace around the colon, unfolds, and shrinks each
  // run of whitespace to one space, so the folded Y and Z end up as "b:Y Z". Simple leaves the
  // field as it is. In both forms the field goes in without a final CRLF and comes out with one.
  EXPECT_EQ(relaxed, "a:X\r\nb:Y Z\r\n");
  EXPECT_EQ(simple, "A: X\r\nB : Y\t\r\n\tZ  \r\n");
  EXPECT_EQ(canonical_body(example_body, Canonicalization::relaxed), " C\r\nD E\r\n");
  EXPECT_EQ(canonical_body(example_body, Canonicalization::simple), " C \r\nD \t E\r\n");
}

TEST(DkimCanonicalization, BodiesAtTheEdges) {
  struct Case {
    std::string body;
    std::string simple;
    std::string relaxed;
  };
  // Both forms drop empty lines at the end but differ in what counts as empty. Relaxed trims
  // whitespace at line ends first, so a body of lines holding only spaces vanishes, while simple
  // keeps such lines.
  const Case cases[] = {
      // An empty body is one CRLF in simple and nothing in relaxed.
      {"", "\r\n", ""},
      {"\r\n", "\r\n", ""},
      {"\r\n\r\n\r\n", "\r\n", ""},
      {"  \t\r\n \r\n", "  \t\r\n \r\n", ""},
      // No CRLF at the end: one is added.
      {"abc", "abc\r\n", "abc\r\n"},
      {"a  b \t", "a  b \t\r\n", "a b\r\n"},
      // Empty lines inside are kept; a lone CR or LF is an ordinary byte.
      {"a\r\n\r\nb\r\n\r\n", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
      {"a\rb\r\n", "a\rb\r\n", "a\rb\r\n"},
      {"\r\n \r\nx", "\r\n \r\nx\r\n", "\r\n\r\nx\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_body(c.body, Canonicalization::simple), c.simple) << c.body;
    EXPECT_EQ(canonical_body(c.body, Canonicalization::relaxed), c.relaxed) << c.body;
  }
}

TEST(DkimCanonicalization, RelaxedHeaderUnfoldsAndTrims) {
  struct Case {
    std::string field;
    std::string relaxed;
  };
  const Case cases[] = {
      {"SUBJect: AbC", "subject:AbC\r\n"},
      {"X-Empty:   \r\n  ", "x-empty:\r\n"},
      {"To:\r\n a@b,\r\n\t c@d ", "to:a@b, c@d\r\n"},
      {"Name \t:value", "name:value\r\n"},
      // Only a CRLF is folding: a lone CR stays.
      {"Subject: a\rb\r\n c", "subject:a\rb c\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_header_field(c.field, Canonicalization::relaxed), c.relaxed) << c.field;
  }
}

TEST(DkimCanonicalization, ALimitCutsTheBodyAndTheWholeLengthIsCounted) {
  std::string body = "line one\r\nline two\r\n\r\n";
  for (auto canonicalization : {Canonicalization::simple, Canonicalization::relaxed}) {
    std::string passed;
    // The limit of 5 bounds what the callback receives, not what is counted. The canonical body is
    // two lines of 10 bytes, as the empty last line is dropped, so the return value is 20. That
    // full length is what makes it possible to count the bytes beyond l=.
    auto total = canonicalize_body(body, canonicalization, 5,
                                   [&passed](std::string_view piece) { passed.append(piece); });
    EXPECT_EQ(total, 20u);
    EXPECT_EQ(passed, "line ");
  }
}

TEST(DkimCanonicalization, AMegabyteBodyOfBlankLinesAndSpacesIsHandedOutInPieces) {
  std::string body(4 * 1024 * 1024, ' ');
  // Starting at 100 keeps i - 1 inside the string. The 4 MiB hold 41943 CRLF pairs and end in
  // three spaces, which shrink to one before "end". The last line is therefore 4 bytes and a CRLF,
  // and the expected length is 41943 * 2 + 6 = 83892.
  for (std::size_t i = 100; i < body.size(); i += 100) body[i] = '\n', body[i - 1] = '\r';
  body += "end";
  std::size_t pieces = 0;
  std::uint64_t length = canonicalize_body(body, Canonicalization::relaxed, std::nullopt,
                                           [&pieces](std::string_view) { ++pieces; });
  // Every line but the last is empty once relaxed, and is kept in front of
  // it; the last is " end" and a CRLF.
  EXPECT_EQ(length, (body.size() / 100) * 2 + 6);
  // A callback has to accept the output in several parts and put them together, as the append in
  // the limit test does.
  EXPECT_GT(pieces, 1u);
}

TEST(DkimBase64, DecodesWithFoldingAndRefusesGarbage) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  // Whitespace does not count towards the groups of four, so a folded "aGk=" still decodes to
  // "hi". Padding is required and may stand only at the end, which is why "aGk", "aG=k" and two
  // padded texts in a row are refused.
  const Case cases[] = {
      {"", ""},
      {"aGk=", "hi"},
      {"aG\r\n k=", "hi"},
      {"aGVsbG8=", "hello"},
      {"aGVsbA==", "hell"},
      {"aGk", std::nullopt},
      {"aG=k", std::nullopt},
      {"a===", std::nullopt},
      {"aGk!", std::nullopt},
      {"aGk=aGk=", std::nullopt},
  };
  for (const Case& c : cases) {
    auto decoded = decode_base64(c.text);
    ASSERT_EQ(decoded.has_value(), c.bytes.has_value()) << c.text;
    if (decoded) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
    }
  }
}

TEST(DkimKeyRecord, ReadsEveryTagAndRefusesWhatCannotBeAKey) {
  struct Case {
    std::string record;
    std::string problem;
  };
  // An empty problem and a present key go together, which the loop checks for each row. An empty
  // p= still parses, and it is the verifier that turns it into "key revoked". The v= tag may be
  // left out, but when given it must come first.
  const Case cases[] = {
      {"v=DKIM1; k=rsa; p=aGk=", ""},
      {"p=aGk=", ""},
      {"v=DKIM1; k=ed25519; p=aGk=", ""},
      {"v=DKIM1; p=", ""},
      {"v=DKIM1; h=sha1:sha256; s=email; t=y:s; n=note; x=unknown; p=aGk=", ""},
      {"v=DKIM2; p=aGk=", "key record version not DKIM1"},
      {"k=rsa; v=DKIM1; p=aGk=", "key record version not DKIM1"},
      {"v=DKIM1; k=dsa; p=aGk=", "key type unknown"},
      {"v=DKIM1; s=other; p=aGk=", "key not for email"},
      {"v=DKIM1; k=rsa", "key record without p="},
      {"v=DKIM1; p=!!", "key data not base64"},
      {"hello", "key record syntax"},
  };
  for (const Case& c : cases) {
    KeyRecordParse parsed = parse_key_record(c.record);
    EXPECT_EQ(parsed.problem, c.problem) << c.record;
    EXPECT_EQ(parsed.key.has_value(), c.problem.empty()) << c.record;
  }
  // The parser records the flags without judging them: h=sha1 yields a key with allows_sha256
  // false instead of a problem, and the verifier refuses that key later. The value s=* is accepted
  // as covering email.
  KeyRecordParse flags = parse_key_record("h=sha1; t=y:s; s=*; k=ed25519; p=");
  ASSERT_TRUE(flags.key);
  EXPECT_TRUE(flags.key->testing);
  EXPECT_TRUE(flags.key->same_domain_only);
  EXPECT_FALSE(flags.key->allows_sha256);
  EXPECT_EQ(flags.key->type, KeyType::ed25519);
  EXPECT_TRUE(flags.key->public_key.empty());
}

// The value mixes several legal spellings: spaces around the colon in h=, a fold inside b=, and
// different forms for header and body in c=, so that swapping the two halves would show. It has no
// i=, l=, q=, t=, x= or z=, which leaves with_tag free to add them.
constexpr std::string_view good_signature =
    "v=1; a=rsa-sha256; c=relaxed/simple; d=Example.COM; s=sel;\r\n"
    " h=From : To; bh=aGk=; b=aGVs\r\n bG8=";

// A tag that good_signature already has cannot be overridden this way. The second copy would make
// the whole list invalid and give "signature syntax" instead of the problem under test.
std::string with_tag(std::string_view tag) { return std::string(good_signature) + "; " + std::string(tag); }

// The good signature without its c= and h=, for the cases that set them.
std::string with_own(std::string_view tags) {
  // Callers must pass h= among the tags, because it is required. The fixed part already ends in a
  // semicolon, so a tag with another one in front would create an empty tag and a syntax error.
  return "v=1; a=rsa-sha256; d=example.com; s=sel; bh=aGk=; b=aGk=; " + std::string(tags);
}

TEST(DkimSignatureValue, ReadsTheTagsAndReportsWhatItCanWhenRefused) {
  SignatureParse parsed = parse_signature(good_signature);
  ASSERT_EQ(parsed.problem, "");
  const Signature& signature = parsed.signature;
  EXPECT_EQ(signature.domain, "Example.COM");
  // No i= is given, so the identity is built from "@" and the d= value with its case kept. By
  // contrast, the names from h= come back in lower case, and b_text has lost its fold.
  EXPECT_EQ(signature.identity, "@Example.COM");
  EXPECT_EQ(signature.b_text, "aGVsbG8=");
  EXPECT_EQ(signature.signed_fields, (std::vector<std::string>{"from", "to"}));
  EXPECT_EQ(signature.header_canonicalization, Canonicalization::relaxed);
  EXPECT_EQ(signature.body_canonicalization, Canonicalization::simple);
  EXPECT_EQ(std::string(signature.signature.begin(), signature.signature.end()), "hello");

  // A refused signature still carries the fields that could be read, so a report can name its
  // domain and algorithm. Callers must therefore look at problem first and not take a filled
  // signature for an accepted one.
  SignatureParse sha1 = parse_signature("v=1; a=rsa-sha1; d=example.com; s=sel; h=from; bh=aGk=; b=aGk=");
  EXPECT_EQ(sha1.problem, "rsa-sha1 not accepted");
  EXPECT_EQ(sha1.signature.domain, "example.com");
  EXPECT_EQ(sha1.signature.algorithm, "rsa-sha1");
}

TEST(DkimSignatureValue, RefusesEachBrokenTag) {
  struct Case {
    std::string value;
    std::string problem;
  };
  // With "from" in front, adding max_signed_fields more names makes the list one longer than
  // allowed.
  std::string many_fields = "h=from";
  for (std::size_t i = 0; i < max_signed_fields; ++i) many_fields += ":x" + std::to_string(i);
  // Apart from the last row, each value breaks one thing, so the expected text shows which check
  // fired. The last row also lacks required tags, but its repeated v= is caught first, while the
  // tag list is read.
  const Case cases[] = {
      {"v=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=aGk=", "required tag missing"},
      {"v=2; a=rsa-sha256; d=example.com; s=sel; h=from; bh=aGk=; b=aGk=", "version not 1"},
      {"v=1; a=rsa-md5; d=example.com; s=sel; h=from; bh=aGk=; b=aGk=", "algorithm unknown"},
      {"v=1; a=rsa-sha256; d=example.com; s=sel; h=to; bh=aGk=; b=aGk=", "From field not signed"},
      {"v=1; a=rsa-sha256; d=example.com; s=sel; h=from::to; bh=aGk=; b=aGk=", "h= syntax"},
      {"v=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=aGk=; b=", "b= not base64"},
      {"v=1; a=rsa-sha256; d=example.com; s=sel; h=from; bh=a*k=; b=aGk=", "bh= not base64"},
      {"v=1; a=rsa-sha256; d=; s=sel; h=from; bh=aGk=; b=aGk=", "d= or s= empty"},
      // A missing semicolon leaves the next tag inside d=.
      {"v=1; a=rsa-sha256; d=example.com i=@example.org; s=sel; h=from; bh=aGk=; b=aGk=",
       "d= or s= not a domain name"},
      {"v=1; a=rsa-sha256; d=example..com; s=sel; h=from; bh=aGk=; b=aGk=", "d= or s= not a domain name"},
      {"v=1; a=rsa-sha256; d=example.com; s=a/b; h=from; bh=aGk=; b=aGk=", "d= or s= not a domain name"},
      {with_own("h=from; c=fancy"), "canonicalization unknown"},
      {with_own("h=from; c=relaxed/fancy"), "canonicalization unknown"},
      {with_tag("i=user@example.org"), "i= not within d="},
      {with_tag("i=user@notexample.com"), "i= not within d="},
      {with_tag("i=nobody"), "i= not within d="},
      {with_tag("l=12x"), "l= syntax"},
      {with_tag("l=99999999999999999999999"), "l= syntax"},
      {with_tag("q=dns/other"), "q= without dns/txt"},
      {with_tag("t=soon"), "t= syntax"},
      {with_tag("t=200; x=100"), "x= before t="},
      {with_own(many_fields), "h= lists too many fields"},
      {"v=1; a=rsa-sha256; v=1", "signature syntax"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_signature(c.value).problem, c.problem) << c.value;
  // Accepted variants.
  for (std::string_view tag : {"i=user@mail.example.com", "i=@EXAMPLE.com", "l=0", "q=dns/txt",
                               "t=100; x=200", "z=From:a@b"}) {
    EXPECT_EQ(parse_signature(with_tag(tag)).problem, "") << tag;
  }
  // A lone name in c= sets the header form, and RFC 6376 then takes simple for the body.
  EXPECT_EQ(parse_signature(with_own("h=from; c=simple")).problem, "");
}

TEST(DkimIdentity, WithinTheDomainOrASubdomain) {
  // When the third argument is true, subdomains are refused, which is what the key flag t=s asks
  // for. A suffix counts only at a label boundary, so badexample.com lies outside example.com. An
  // identity without "@" does not match even when it equals the domain.
  EXPECT_TRUE(identity_within("u@example.com", "example.com", false));
  EXPECT_TRUE(identity_within("u@a.b.Example.com", "example.COM", false));
  EXPECT_FALSE(identity_within("u@a.example.com", "example.com", true));
  EXPECT_FALSE(identity_within("u@badexample.com", "example.com", false));
  EXPECT_FALSE(identity_within("example.com", "example.com", false));
}

}  // namespace
}  // namespace kalvora::dkim
