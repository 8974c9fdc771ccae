/*
 * Checks the IPv4 text helpers: finding a dotted quad in a text, testing an address against a base
 * and prefix length, turning a quad into a number, and reading a prefix length. The first two run
 * as parameterized suites, where each table row becomes its own test, named from its text; the
 * others are plain tests. No test leaves state behind for another, so rows can be added or
 * reordered freely.
 */
#include "netutil/ipv4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include "support/case_name.h"

namespace kalvora::netutil {
namespace {

struct ValidityCase {
  const char* text;
  bool valid;
};

class DottedQuadValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(DottedQuadValidity, FollowsTheUnanchoredPattern) {
  EXPECT_EQ(is_valid_ip(GetParam().text), GetParam().valid) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DottedQuadValidity,
    ::testing::Values(ValidityCase{"192.0.2.1", true}, ValidityCase{"0.0.0.0", true},
                      ValidityCase{"255.255.255.255", true}, ValidityCase{"010.099.1.2", true},
                      ValidityCase{"256.1.1.1", false}, ValidityCase{"1000.1.1.1", false},
                      ValidityCase{"1.2.3", false}, ValidityCase{"", false},
                      // A quad inside other text passes wherever word
                      // boundaries let the pattern fit.
                      ValidityCase{"1.2.3.4.5", true}, ValidityCase{"from [192.0.2.7] by", true},
                      ValidityCase{"-192.0.2.7", true}, ValidityCase{"192.0.2.0/24", true},
                      ValidityCase{"a1.2.3.4", false}, ValidityCase{"1.2.3.4a", false},
                      ValidityCase{"999.1.2.3.4", true}, ValidityCase{"1.2.3.4\xe9", true}),
    kalvora::test::named_by([](const ValidityCase& c) { return std::string(c.text); }));

struct RangeCase {
  const char* address;
  const char* base;
  std::int16_t prefix;
  bool inside;
};

class PrefixRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(PrefixRange, MasksTheBaseAndComparesValues) {
  const RangeCase& c = GetParam();
  EXPECT_EQ(is_in_range(c.address, c.base, c.prefix), c.inside)
      << c.address << " in " << c.base << "/" << c.prefix;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, PrefixRange,
    ::testing::Values(RangeCase{"192.0.2.77", "192.0.2.200", 24, true},
                      RangeCase{"10.200.1.1", "10.1.0.0", 8, true},
                      RangeCase{"11.0.0.1", "10.1.0.0", 8, false},
                      RangeCase{"172.31.255.255", "172.16.0.0", 12, true},
                      RangeCase{"172.32.0.0", "172.16.0.0", 12, false},
                      RangeCase{"192.0.2.5", "192.0.2.5", 32, true},
                      RangeCase{"192.0.2.6", "192.0.2.5", 32, false},
                      RangeCase{"255.255.255.255", "10.0.0.0", 0, true},
                      RangeCase{"0.0.0.0", "192.0.2.1", 0, true},
                      // Above 32 the range is the base address alone.
                      RangeCase{"192.0.2.5", "192.0.2.5", 33, true},
                      RangeCase{"192.0.2.4", "192.0.2.5", 99, false},
                      RangeCase{"192.0.2.5", "192.0.2.5", 2000, true},
                      RangeCase{"192.0.2.5", "192.0.2.5", 32767, true},
                      RangeCase{"192.0.2.6", "192.0.2.5", 32767, false},
                      RangeCase{"192.0.2.5", "192.0.2.5", -1, false},
                      RangeCase{"", "192.0.2.5", 24, false}, RangeCase{"192.0.2.5", "", 24, false},
                      RangeCase{"256.1.1.1", "0.0.0.0", 0, false},
                      RangeCase{"192.0.2.5", "1.2.3", 0, false},
                      // Only the first four fields count.
                      RangeCase{"1.2.3.4.5", "1.2.3.4", 32, true},
                      // Leading zeros are decimal, not octal.
                      RangeCase{"10.0.0.10", "010.0.0.010", 32, true}),
    kalvora::test::named_by([](const RangeCase& c) { return std::string(std::string(c.address) + " in " + c.base + "/" + std::to_string(c.prefix)); }));

TEST(AddressValue, IsExactAndUnsignedUpToTheTop) {
  EXPECT_EQ(address_value("255.255.255.255"), 4294967295.0);
  EXPECT_EQ(address_value("192.0.2.1"), 3221225985.0);
  EXPECT_EQ(address_value(" 1 .2.3.4"), 16909060.0);
}

// The first two texts contain a quad, but splitting at the dots leaves fields such as "[1" and
// "x-1". The third lacks a fourth field.
TEST(AddressValue, IsZeroWhenAFieldIsNoNumber) {
  EXPECT_EQ(address_value("[1.2.3.4]"), 0.0);
  EXPECT_EQ(address_value("x-1.2.3.4"), 0.0);
  EXPECT_EQ(address_value("1.2.3"), 0.0);
}

TEST(IsValidIp, HandlesAHugeTextInOnePass) {
  std::string text(4 << 20, '1');
  text += ".2.3.4";
  EXPECT_FALSE(is_valid_ip(text));
  text.insert(text.size() - 7, " 9");
  EXPECT_TRUE(is_valid_ip(text));
}

struct PrefixCase {
  const char* text;
  std::optional<std::int16_t> length;
};

// An empty optional means the text was refused. The limit is on the value, not the number of
// digits: twelve characters of "000000000024" still give 24, while "32768" is one too many.
TEST(PrefixLength, IsPlainDecimalDigitsThatFitSixteenBits) {
  const PrefixCase cases[] = {
      {"24", 24},        {"024", 24},          {"0", 0},           {"32767", 32767},
      {"-1", -1},        {"-32768", -32768},   {"32768", {}},      {"-32769", {}},
      {"99999", {}},     {"000000000024", 24}, {"", {}},           {"-", {}},
      {"+24", {}},       {"24.5", {}},         {" 24", {}},        {"24 ", {}},
      {"2e1", {}},       {"0x18", {}},         {"--1", {}},        {"99999999999999999999", {}},
  };
  for (const PrefixCase& c : cases) EXPECT_EQ(read_prefix_length(c.text), c.length) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kalvora::netutil
