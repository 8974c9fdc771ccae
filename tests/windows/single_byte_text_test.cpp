// The text rule of the COM boundary: UTF-16 to the component's single
// bytes and back.

#include "com/single_byte_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace kalvora::com {
namespace {

// Checks text crossing between UTF-16 and single bytes, and dotted-quad addresses read from and
// written as text. The conversion is held against fixed pairs first, then against all 256 byte
// values there and back. The address reader is tried on accepted and refused spellings, and one
// address is also written out again.
TEST(SingleByteText, UnitsMapToBytesByLatin1ThenCodePage1252) {
  struct Case {
    std::u16string units;
    std::string bytes;
  };
  // Conversion goes by UTF-16 unit, so U+1F600, a surrogate pair, gives two question marks.
  const Case cases[] = {
      {u"", ""},
      {u"mail.example.com", "mail.example.com"},
      {std::u16string(1, u'\0') + u"a", std::string(1, '\0') + "a"},
      {u"\u00e9t\u00e9", "\xe9t\xe9"},
      {u"\u0080\u009f\u00ff", "\x80\x9f\xff"},
      {u"\u20ac", "\x80"},
      {u"\u2019\u2122\u0178", "\x92\x99\x9f"},
      {u"\u0100\u4e2d", "??"},
      {u"\U0001F600", "??"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_single_byte(c.units), c.bytes);
}

TEST(SingleByteText, EveryByteSurvivesTheRoundTrip) {
  std::string all;
  for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
  std::u16string units = from_single_byte(all);
  ASSERT_EQ(units.size(), 256u);
  // The way back is Latin-1 alone: byte 0x80 becomes U+0080, although the euro sign also maps to
  // 0x80. Bytes therefore survive the round trip, but not every text does.
  EXPECT_EQ(units[0x80], u'\u0080');
  EXPECT_EQ(to_single_byte(units), all);
}

// The portable dotted-quad reader that replaced inet_pton reads exactly
// what inet_pton reads.
TEST(DottedQuad, ReadsWhatInetPtonReads) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"192.0.2.1", true},   {"0.0.0.0", true},     {"255.255.255.255", true},
      {"256.0.0.1", false},  {"1.2.3", false},      {"1.2.3.4.5", false},
      {"01.2.3.4", false},   {"1.2.3.04", false},   {"1..3.4", false},
      {"1.2.3.4.", false},   {".1.2.3.4", false},   {" 1.2.3.4", false},
      {"1.2.3.4 ", false},   {"+1.2.3.4", false},   {"1.2.3.-4", false},
      {"0x1.2.3.4", false},  {"", false},           {"1234.1.1.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(netutil::parse_dotted_quad(c.text).has_value(), c.valid) << c.text;
  }
  EXPECT_EQ(netutil::format_dotted_quad(*netutil::parse_dotted_quad("10.0.200.7")),
            "10.0.200.7");
}

}  // namespace
}  // namespace kalvora::com
