// Address text: dotted quads as inet_pton reads them, addresses of both
// families in their RFC 4291 text forms written back in the canonical
// ones, prefixes compared, and reverse names in both trees.

#include <gtest/gtest.h>

#include <string>

#include "netutil/ip_address.h"

namespace kalvora::netutil {
namespace {

struct TextForm {
  const char* written;
  const char* canonical;  // "" when the text is no address
};

// RFC 4291 2.2 text forms in, RFC 5952 out.
TEST(IpAddressText, ParsesEveryFormAndWritesTheCanonicalOne) {
  const TextForm cases[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"0.0.0.0", "0.0.0.0"},
      {"192.0.2.01", ""},
      {"192.0.2", ""},
      {"192.0.2.256", ""},
      {"192.0.2.1 ", ""},
      {"2001:DB8::1", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"2001:db8:1:1:1:1:0:1", "2001:db8:1:1:1:1:0:1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::FFFF:1.2.3.4", "::ffff:1.2.3.4"},
      {"CAFE:BABE::192.168.218.40", "cafe:babe::c0a8:da28"},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1::2::3", ""},
      {"1:2:3:4:5:6:7::8", ""},
      {"12345::", ""},
      {":1:2:3:4:5:6:7", ""},
      {"fe80::1%eth0", ""},
      {"", ""},
  };
  for (const TextForm& form : cases) {
    auto parsed = parse_ip(form.written);
    if (std::string(form.canonical).empty()) {
      EXPECT_FALSE(parsed) << form.written;
    } else {
      ASSERT_TRUE(parsed) << form.written;
      EXPECT_EQ(format_ip(*parsed), form.canonical) << form.written;
    }
  }
}

TEST(IpAddressText, MappedAddressesAreTheirIpv4Address) {
  auto mapped = parse_ip("::ffff:192.0.2.7");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(unmapped(*mapped), *parse_ip("192.0.2.7"));
  auto plain = parse_ip("2001:db8::7");
  EXPECT_EQ(unmapped(*plain), *plain);
}

TEST(IpAddressPrefix, ComparesWholeAndPartBytes) {
  auto left = *parse_ip("192.0.2.129");
  auto right = *parse_ip("192.0.2.250");
  EXPECT_TRUE(same_prefix(left, right, 25));
  EXPECT_FALSE(same_prefix(left, right, 26));
  EXPECT_TRUE(same_prefix(left, *parse_ip("10.0.0.0"), 0));
  EXPECT_FALSE(same_prefix(left, *parse_ip("::ffff:192.0.2.129"), 0)) << "families differ";
  EXPECT_TRUE(same_prefix(*parse_ip("cafe:babe:8000::"), *parse_ip("cafe:babe::"), 32));
  EXPECT_FALSE(same_prefix(*parse_ip("cafe:babe:8000::"), *parse_ip("cafe:babe::"), 33));
}

TEST(ReverseName, BothTreesInNibbleAndOctetForm) {
  EXPECT_EQ(reverse_name(*parse_ip("192.0.2.10")), "10.2.0.192.in-addr.arpa");
  // RFC 3596 2.5: the nibbles in reverse order, lower case.
  EXPECT_EQ(reverse_name(*parse_ip("2001:DB8::567:89AB")),
            "b.a.9.8.7.6.5.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa");
  EXPECT_EQ(dotted_nibbles(*parse_ip("2001:db8::cb01")),
            "2.0.0.1.0.d.b.8.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.c.b.0.1");
}

}  // namespace
}  // namespace kalvora::netutil
