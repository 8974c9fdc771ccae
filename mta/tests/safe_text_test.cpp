/*
 * Checks that text from clients and DNS cannot break out of the log line, header or SMTP reply it
 * is put into. Tables give one input with the expected result of each function; the other tests
 * cover length limits and the headers built from a whole request and decision. Unwanted bytes are
 * replaced one for one and not removed, so the expected strings show where they stood.
 */
#include <gtest/gtest.h>

#include "engine/decision.h"
#include "engine/safe_text.h"
#include "support/case_name.h"

namespace kalvora::mta {
namespace {

// The fields are std::string and not C strings because an input may hold a zero byte.
struct SafeCase {
  std::string input;
  std::string log;
  std::string header;
  std::string property;
};

class SafeText : public testing::TestWithParam<SafeCase> {};

TEST_P(SafeText, NoLineBreakOrControlByteSurvives) {
  const auto& c = GetParam();
  EXPECT_EQ(log_value(c.input), c.log);
  EXPECT_EQ(header_text(c.input), c.header);
  EXPECT_EQ(header_property_value(c.input), c.property);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SafeText,
    testing::Values(SafeCase{"user@example.org", "\"user@example.org\"", "user@example.org", "user@example.org"},
                    SafeCase{"a\r\nX-Injected: yes", "\"a\\x0d\\x0aX-Injected: yes\"", "a??X-Injected: yes",
                             "\"a??X-Injected: yes\""},
                    SafeCase{"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\"", "say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
                    SafeCase{std::string("nul\0byte", 8), "\"nul\\x00byte\"", "nul?byte", "\"nul?byte\""},
                    SafeCase{"\xc3\xa9t\xc3\xa9", "\"\\xc3\\xa9t\\xc3\\xa9\"", "??t??", "\"??t??\""},
                    SafeCase{"", "\"\"", "", "\"\""}),
    kalvora::test::named_by([](const SafeCase& c) { return std::string(c.input); }));

TEST(SafeText, LongValuesAreCut) {
  const std::string long_value(10000, 'a');
  // The limit counts characters of the value; the dots and the quotes come on top. Without a limit
  // argument, header_text on the next line cuts at 200.
  EXPECT_EQ(log_value(long_value, 8), "\"aaaaaaaa...\"");
  EXPECT_EQ(header_text(long_value).size(), 200u);
}

// Whatever the client sends as its address, name or sender, the headers we
// write hold printable ASCII only.
TEST(SafeText, HeadersOfHostileRequestsArePrintable) {
  Config config;
  Request request;
  request.client_address = "192.0.2.1";
  request.helo = "evil\r\n\tX-Spam: no";
  request.sender = "a\nb@example.org";
  // The length of 9 is needed to carry the zero byte and the text after it into the string.
  request.client_name = std::string("host\0name", 9);
  Decision decision;
  decision.spf = "fail";
  decision.header_spf = "pass";
  decision.header_sender = "\x7f\x1b[2J@example.org";
  for (const auto& value : {verdict_header_value(decision, request),
                            authentication_results_value(config, decision, request)}) {
    for (const char c : value) {
      // Where char is signed, bytes from 0x80 up are negative and fail the first comparison; where
      // it is unsigned they fail the second. The cast makes the message show the byte as 0 to 255.
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(static_cast<unsigned char>(c)) << " in " << value;
    }
  }
}

struct FoldCase {
  std::string field;
  std::string unfolded;
  std::string milter;
};

class FieldBodies : public testing::TestWithParam<FoldCase> {};

// The library folds with CR LF and a tab; the policy answer takes the body
// on one line, libmilter with a line feed alone before the tab. A line end
// that is no fold, or any other control byte, never survives.
TEST_P(FieldBodies, RefoldedWithoutOtherControlBytes) {
  // Both functions drop the field name and the colon, and the white space or fold that follows
  // them.
  EXPECT_EQ(unfolded_body(GetParam().field), GetParam().unfolded);
  EXPECT_EQ(milter_folded_body(GetParam().field), GetParam().milter);
}

// A line end is a fold when a tab follows it. Before "X-Injected", before "b" and at the end of
// the field none does, so CR and LF become "?" each, even in the milter form that otherwise keeps
// line feeds.
INSTANTIATE_TEST_SUITE_P(
    Table, FieldBodies,
    testing::Values(FoldCase{"Received-SPF: pass (x) client-ip=192.0.2.1;", "pass (x) client-ip=192.0.2.1;",
                             "pass (x) client-ip=192.0.2.1;"},
                    FoldCase{"Received-SPF: pass (a\r\n\tb) c;", "pass (a b) c;", "pass (a\n\tb) c;"},
                    FoldCase{"Received-SPF:\r\n\tpass", "pass", "pass"},
                    FoldCase{"Received-SPF: pass\r\nX-Injected: yes", "pass??X-Injected: yes",
                             "pass??X-Injected: yes"},
                    FoldCase{"Received-SPF: a\nb\x01\x7f\xc3\xa9", "a?b????", "a?b????"},
                    FoldCase{"Received-SPF: ends with a fold\r\n", "ends with a fold??", "ends with a fold??"}),
    kalvora::test::named_by([](const FoldCase& c) { return std::string(c.field); }));

// libmilter gives "%" a special meaning in reply text, so a literal one has to be doubled.
TEST(SafeText, MilterReplyTextDoublesPercentSigns) {
  EXPECT_EQ(milter_reply_text("100% sure, %s"), "100%% sure, %%s");
  EXPECT_EQ(milter_reply_text("plain"), "plain");
}

struct ReplyCase {
  std::string configured;
  std::string explanation;
  std::string reply;
};

class ReplyTexts : public testing::TestWithParam<ReplyCase> {};

// The explanation comes from the sender's zone: it is made printable and
// bounded before it reaches the reply line.
TEST_P(ReplyTexts, ExplanationMadeSafe) {
  // The code and the enhanced status code are set, but the expected replies hold the text alone.
  const Action action{ActionKind::reject, 550, "5.7.23", GetParam().configured};
  Request request;
  request.client_address = "192.0.2.1";
  request.sender = "a@example.org";
  Decision decision;
  decision.spf = "fail";
  decision.spf_explanation = GetParam().explanation;
  EXPECT_EQ(reply_text(action, decision, request), GetParam().reply);
}

// An empty explanation is replaced by a sentence made of the SPF result, the client address and
// the sender's domain. An explanation that itself reads "{explanation}" is inserted as it is and
// not expanded again. One of 1000 characters is cut to 200 before it goes in.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplyTexts,
    testing::Values(ReplyCase{"SPF check failed", "ignored", "SPF check failed"},
                    ReplyCase{"SPF: {explanation}", "192.0.2.1 may not send", "SPF: 192.0.2.1 may not send"},
                    ReplyCase{"SPF: {explanation}", "", "SPF: SPF fail for 192.0.2.1 and example.org"},
                    ReplyCase{"{explanation} / {explanation}", "why", "why / why"},
                    ReplyCase{"SPF: {explanation}", "a\r\n250 ok\x01", "SPF: a??250 ok?"},
                    ReplyCase{"SPF: {explanation}", "{explanation}", "SPF: {explanation}"},
                    ReplyCase{"SPF: {explanation}", std::string(1000, 'e'), "SPF: " + std::string(200, 'e')}),
    kalvora::test::named_by([](const ReplyCase& c) { return std::string(c.configured); }));

TEST(SafeText, ReplyTextStaysWithinOneReplyLine) {
  // The text is 390 characters and a space, and the explanation adds 200 after its own cut: 591 in
  // all, which the whole-reply limit brings down to 400.
  const Action action{ActionKind::reject, 550, "5.7.23", std::string(390, 't') + " {explanation}"};
  Decision decision;
  decision.spf_explanation = std::string(300, 'e');
  EXPECT_EQ(reply_text(action, decision, Request{}).size(), 400u);
}

}  // namespace
}  // namespace kalvora::mta
