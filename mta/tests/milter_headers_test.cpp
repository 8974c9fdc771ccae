/*
 * Checks how header fields added one at a time become a header block and a list of forged fields,
 * and how single field values are read. The MilterHeader tests feed add_field in message order,
 * then ask the same object for block, forged_fields and truncated. The order of the add_field
 * calls matters, because a forged field is reported by its position among the fields of its name.
 * The value tables and the last test call the free functions directly, without a MilterHeader.
 */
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

// The id is compared as a whole and ends at white space or the semicolon: "mx.example.org.evil"
// merely begins like ours, and a mention after the semicolon is a property, not the id. Comments
// before the id are skipped and quotes around it removed. An empty value or an unclosed comment
// yields no id, so nothing is claimed.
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

// The two host strings are equal, so one name marks both an Authentication-Results and a
// Received-SPF field as ours in these tests. The third string is the name of the verdict field.
const OwnedFields ours{"mx.example.org", "mx.example.org", "X-Kalvora-Verdict"};

TEST(MilterHeader, BlockUsesCrLfAndFindsForgedResults) {
  MilterHeader header(ours, 4096);
  // The value arrives with a bare line feed at its fold; the expected block has CR LF there, with
  // the tab kept.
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
  // The field from other.example is not forged but still takes position 1, so the two that claim
  // our id are 2 and 3. Names match in any letter case and are reported in one fixed spelling, not
  // as the message wrote them.
  EXPECT_EQ(header.forged_fields(), (std::vector<ForgedField>{{"Authentication-Results", 2},
                                                              {"Authentication-Results", 3}}));
  EXPECT_FALSE(header.truncated());
}

// Every copy of the verdict header goes (a client's, or the policy
// service's beside the milter), and each Received-SPF that names our
// receiver; those of earlier hops stay. Positions count per name.
TEST(MilterHeader, FindsEveryCopyOfTheFieldsItWrites) {
  MilterHeader header(ours, 4096);
  // For the verdict field the name alone decides, whatever the value says; the "allowlisted" copy
  // below is found the same way.
  header.add_field("X-Kalvora-Verdict", "pass; spf=pass; client=127.0.0.20");
  header.add_field("Received-SPF", "pass (mx.example.org: prepended) client-ip=192.0.2.1; receiver=mx.example.org;");
  header.add_field("Received-SPF", "softfail (other.example: earlier hop) receiver=other.example;");
  header.add_field("x-kalvora-verdict", "allowlisted");
  // Our name stands in a comment here and the real key names relay.example, so this field is left
  // out. It still counts as the third Received-SPF, which makes the next one number 4.
  header.add_field("received-spf", "pass (receiver=mx.example.org in a comment) receiver=relay.example;");
  header.add_field("RECEIVED-SPF", "fail receiver=\"MX.example.ORG\"; identity=mailfrom;");
  header.add_field("Authentication-Results", "mx.example.org; spf=pass");
  EXPECT_EQ(header.forged_fields(), (std::vector<ForgedField>{{"X-Kalvora-Verdict", 1},
                                                              {"Received-SPF", 1},
                                                              {"X-Kalvora-Verdict", 2},
                                                              {"Received-SPF", 4},
                                                              {"Authentication-Results", 1}}));
}

TEST(MilterHeader, StaysWithinItsBound) {
  MilterHeader header(ours, 100);
  // One such field takes 62 bytes: 10 for the name, colon and space, 50 for the value and 2 for CR
  // LF. The second would bring the block to 124, already past the bound of 100.
  for (int i = 0; i < 1000; ++i) header.add_field("X-Filler", std::string(50, 'x'));
  // A forged field beyond the bound is still found.
  header.add_field("Authentication-Results", "mx.example.org; none");
  // The 2 bytes above the bound leave room for the CR LF of the empty line that ends the block.
  EXPECT_LE(header.block().size(), 102u);
  EXPECT_TRUE(header.truncated());
  EXPECT_EQ(header.forged_fields(), (std::vector<ForgedField>{{"Authentication-Results", 1}}));
}

struct ReceiverCase {
  const char* value;
  const char* receiver;
};

// GoogleTest finds this overload through the namespace of ReceiverCase. Without it a row would be
// printed as raw bytes, which here are two pointers and not the text.
void PrintTo(const ReceiverCase& row, std::ostream* out) { *out << row.value; }

class ReceivedSpfReceiver : public testing::TestWithParam<ReceiverCase> {};

TEST_P(ReceivedSpfReceiver, ReadsTheKeyOutsideCommentsAndQuotes) {
  EXPECT_EQ(received_spf_receiver(GetParam().value), GetParam().receiver);
}

// A fold counts as white space before the key, escapes inside a quoted value are undone, and
// "x-receiver" is a different key. Tests are named by row index because GoogleTest wants unique
// names of letters, digits and underscores, which these values are not.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceivedSpfReceiver,
    testing::Values(ReceiverCase{"pass (mx: ok) client-ip=192.0.2.1; receiver=mx.example.org; identity=helo", "mx.example.org"},
                    ReceiverCase{"pass receiver=mx.example.org", "mx.example.org"},
                    ReceiverCase{"pass\r\n\treceiver=\"odd \\\"name\\\"\";", "odd \"name\""},
                    ReceiverCase{"pass (receiver=forged (nested) x) receiver=real.example;", "real.example"},
                    ReceiverCase{"pass envelope-from=\"receiver=fake\"; receiver=real.example;", "real.example"},
                    ReceiverCase{"pass x-receiver=fake;", ""}, ReceiverCase{"pass (unclosed receiver=x", ""},
                    ReceiverCase{"", ""}),
    [](const testing::TestParamInfo<ReceiverCase>& row) { return "row" + std::to_string(row.index); });

TEST(MilterHeader, BareAddress) {
  EXPECT_EQ(bare_address("<a@example.org>"), "a@example.org");
  EXPECT_EQ(bare_address("<>"), "");
  EXPECT_EQ(bare_address("a@example.org"), "a@example.org");
  // A missing ">" does not keep the "<" in the result.
  EXPECT_EQ(bare_address("<unclosed@example.org"), "unclosed@example.org");
  // A quoted local part as Postfix hands the policy service its sender.
  EXPECT_EQ(bare_address("<\"a(b)c\"@good.example>"), "a(b)c@good.example");
  // Inside the quotes ">" does not end the address, and the escaped quote comes out as a plain
  // one.
  EXPECT_EQ(bare_address("<\"a>b\\\"c\"@good.example>"), "a>b\"c@good.example");
  EXPECT_EQ(bare_address("<\"\"@good.example>"), "@good.example");
  // Quotes are removed when they enclose the whole local part. Here the quote never closes, and in
  // the next case text follows the closing quote before the "@", so both keep their quotes.
  EXPECT_EQ(bare_address("<\"unclosed@good.example>"), "\"unclosed@good.example");
  EXPECT_EQ(bare_address("<\"a\"b@good.example>"), "\"a\"b@good.example");
}

}  // namespace
}  // namespace kalvora::mta
