#include <gtest/gtest.h>

#include "milter/milter_headers.h"
#include "support/case_name.h"

namespace kalvora::mta {
namespace {

struct ClaimCase {
  const char* value;
  bool claims;
};

class AuthservClaims : public testing::TestWithParam<ClaimCase> {};

TEST_P(AuthservClaims, InAnyLetterCase) {
  EXPECT_EQ(claims_authserv_id(GetParam().value, "mx.example.org"), GetParam().claims) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(Table, AuthservClaims,
                         testing::Values(ClaimCase{"mx.example.org; spf=pass smtp.mailfrom=a@b", true},
                                         ClaimCase{"MX.Example.ORG; spf=pass", true},
                                         ClaimCase{" (forged) mx.example.org ; none", true},
                                         ClaimCase{"\"mx.example.org\"; none", true},
                                         ClaimCase{"mx.example.org 1; none", true},
                                         ClaimCase{"mx.example.org.evil; spf=pass", false},
                                         ClaimCase{"other.example; spf=pass smtp.mailfrom=mx.example.org", false},
                                         ClaimCase{"", false}, ClaimCase{"(unclosed comment mx.example.org", false}),
    kalvora::test::named_by([](const ClaimCase& c) { return std::string(c.value); }));

TEST(MilterHeader, BlockUsesCrLfAndFindsForgedResults) {
  MilterHeader header("mx.example.org", 4096);
  header.add_field("Received", "from a (a [192.0.2.1])\n\tby mx");
  header.add_field("Authentication-Results", "other.example; spf=pass");
  header.add_field("authentication-results", "MX.EXAMPLE.ORG; spf=pass");
  header.add_field("From", "<a@example.org>");
  header.add_field("AUTHENTICATION-RESULTS", "mx.example.org; dkim=pass");
  EXPECT_EQ(header.block(),
            "Received: from a (a [192.0.2.1])\r\n\tby mx\r\n"
            "Authentication-Results: other.example; spf=pass\r\n"
            "authentication-results: MX.EXAMPLE.ORG; spf=pass\r\n"
            "From: <a@example.org>\r\n"
            "AUTHENTICATION-RESULTS: mx.example.org; dkim=pass\r\n\r\n");
  EXPECT_EQ(header.forged_results(), (std::vector<int>{2, 3}));
  EXPECT_FALSE(header.truncated());
}

TEST(MilterHeader, StaysWithinItsBound) {
  MilterHeader header("mx.example.org", 100);
  for (int i = 0; i < 1000; ++i) header.add_field("X-Filler", std::string(50, 'x'));
  // A forged field beyond the bound is still found.
  header.add_field("Authentication-Results", "mx.example.org; none");
  EXPECT_LE(header.block().size(), 102u);
  EXPECT_TRUE(header.truncated());
  EXPECT_EQ(header.forged_results(), std::vector<int>{1});
}

TEST(MilterHeader, BareAddress) {
  EXPECT_EQ(bare_address("<a@example.org>"), "a@example.org");
  EXPECT_EQ(bare_address("<>"), "");
  EXPECT_EQ(bare_address("a@example.org"), "a@example.org");
  EXPECT_EQ(bare_address("<unclosed@example.org"), "unclosed@example.org");
}

}  // namespace
}  // namespace kalvora::mta
