#include <gtest/gtest.h>

#include "engine/decision.h"
#include "engine/safe_text.h"

namespace kalvora::mta {
namespace {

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
                    SafeCase{"", "\"\"", "", "\"\""}));

TEST(SafeText, LongValuesAreCut) {
  const std::string long_value(10000, 'a');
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
  request.client_name = std::string("host\0name", 9);
  Decision decision;
  decision.spf = "fail";
  decision.header_spf = "pass";
  decision.header_sender = "\x7f\x1b[2J@example.org";
  for (const auto& value : {verdict_header_value(decision, request),
                            authentication_results_value(config, decision, request)}) {
    for (const char c : value) {
      EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(static_cast<unsigned char>(c)) << " in " << value;
    }
  }
}

}  // namespace
}  // namespace kalvora::mta
