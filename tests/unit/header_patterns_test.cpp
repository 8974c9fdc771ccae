// The dotted-quad and e-mail patterns over header text: what they match,
// the array shapes the header methods return, and the matching rules the
// filters were written against (alternatives left to right, greedy
// repeats, ASCII word characters and boundaries on Latin-1 bytes), checked
// against std::regex, a backtracking ECMAScript engine of the same family.

#include "headers/header_patterns.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "kalvora/dns_class.h"

namespace kalvora {
namespace {

using headers::HeaderPattern;

// Takes a braced list, so array({""}) is an array holding one empty string. That is a different
// value from the empty Variant(), and the tables below rely on the difference.
Variant array(std::vector<std::string> elements) {
  return Variant(StringArray(std::move(elements)));
}

// The label doubles as the test's name suffix, so within one suite it has to be unique and made of
// ASCII letters, digits and underscores, as GoogleTest demands.
struct MatchCase {
  const char* label;
  std::string text;
  Variant expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MatchCase. Without it a failure would dump the raw bytes of the struct instead of the label.
void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.label; }

std::string case_label(const ::testing::TestParamInfo<MatchCase>& test) { return test.param.label; }

class DottedQuads : public ::testing::TestWithParam<MatchCase> {};

TEST_P(DottedQuads, ReturnIpArrayGivesEveryQuadOfTheHeaderSection) {
  DNSClass dns;
  EXPECT_EQ(dns.return_IP_array(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, DottedQuads,
    ::testing::Values(
        MatchCase{"bracketed_then_bare", "Received: from relay ([192.0.2.10]) by mx (10.1.2.3)\r\n",
                  array({"192.0.2.10", "10.1.2.3"})},
        MatchCase{"port_is_not_part_of_it", "Received: from 198.51.100.7:2525 by mx\r\n",
                  array({"198.51.100.7"})},
        MatchCase{"field_above_255_matches_nothing", "X-Bogus: 256.1.1.1\r\n", array({""})},
        MatchCase{"five_fields_give_the_first_four", "X-Version: 1.2.3.4.5\r\n",
                  array({"1.2.3.4"})},
        MatchCase{"duplicates_are_kept", "a 192.0.2.1 b 192.0.2.1\r\n",
                  array({"192.0.2.1", "192.0.2.1"})},
        // "2555" leaves no word boundary after any choice of the last field.
        MatchCase{"no_boundary_after_the_last_field", "x 255.255.255.2555 y", array({""})},
        MatchCase{"leading_zeros", "x 010.001.099.7 y", array({"010.001.099.7"})},
        MatchCase{"letter_or_digit_glued_in_front", "a1.2.3.4 and 91.2.3.4x", array({""})},
        // Bytes above 127 are no word characters, so they leave a boundary.
        MatchCase{"latin1_letters_around",
                  "\xe9"
                  "192.0.2.9\xe9",
                  array({"192.0.2.9"})},
        MatchCase{"ipv4_mapped_ipv6", "from [IPv6:::ffff:203.0.113.5]", array({"203.0.113.5"})},
        MatchCase{"body_is_not_searched", "X: 192.0.2.1\r\n\r\nbody 192.0.2.2\r\n\r\n192.0.2.3",
                  array({"192.0.2.1"})},
        MatchCase{"no_empty_line_searches_all", "X: 192.0.2.1\r\n\r192.0.2.2\n\n192.0.2.3",
                  array({"192.0.2.1", "192.0.2.2", "192.0.2.3"})},
        MatchCase{"no_quad_is_one_empty_element", "Subject: hello\r\n", array({""})},
        MatchCase{"empty_text_is_empty", "", Variant()},
        MatchCase{"empty_header_section_is_empty", "\r\n\r\n192.0.2.1", Variant()},
        MatchCase{"blank_header_section_is_empty", "   \r\n\r\n192.0.2.1", Variant()}),
    case_label);

// A fixture of its own, although it is empty like DottedQuads: each parameterized suite runs all
// values instantiated for it, so sharing one would feed the quad table to the mail test.
class MailAddresses : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MailAddresses, ReturnMailArrayGivesEveryAddressOfTheHeaderSection) {
  DNSClass dns;
  EXPECT_EQ(dns.return_mail_array(GetParam().text), GetParam().expected);
}

// Must stand above the table that uses it, since objects at namespace scope are initialised in
// order of definition within a file.
const std::string label_63(63, 'q');

// A near miss has to yield array({""}), not a shortened address: in ab@cd..ef the second dot
// follows the first directly, so no label stands between them. The 64-character case ends in "z"
// after 63 times "q", which shows that it is the last character that is dropped.
INSTANTIATE_TEST_SUITE_P(
    Headers, MailAddresses,
    ::testing::Values(
        MatchCase{"plain", "From: jo@example.com\r\n", array({"jo@example.com"})},
        MatchCase{"display_name_and_brackets", "From: \"Doe, Jo\" <jo.doe@mail.example.org>\r\n",
                  array({"jo.doe@mail.example.org"})},
        MatchCase{"letter_case_kept", "From: Jo.Doe@Example.COM\r\n",
                  array({"Jo.Doe@Example.COM"})},
        MatchCase{"four_letter_top_label_whole", "From: user@example.info\r\n",
                  array({"user@example.info"})},
        MatchCase{"long_top_label_whole", "From: a.b@example.photography\r\n",
                  array({"a.b@example.photography"})},
        // A DNS label holds 63 characters at most; a 64th is left over.
        MatchCase{"top_label_of_64_is_cut_to_63", "To: ab@example." + label_63 + "z\r\n",
                  array({"ab@example." + label_63})},
        MatchCase{"several_labels", "To: first-last@mx-1.sub.example.co.uk,\r\n",
                  array({"first-last@mx-1.sub.example.co.uk"})},
        MatchCase{"trailing_dot_left_out", "To: ab@example.net.\r\n", array({"ab@example.net"})},
        MatchCase{"one_letter_top_label", "To: ab@example.c\r\n", array({""})},
        MatchCase{"local_part_of_one_character", "To: a@example.com\r\n", array({""})},
        MatchCase{"local_part_ending_in_a_dash", "To: -jo-@example.com\r\n", array({""})},
        MatchCase{"no_dot_after_the_at", "To: root@localhost\r\n", array({""})},
        MatchCase{"double_dot_in_the_domain", "To: ab@cd..ef\r\n", array({""})},
        MatchCase{"address_literal", "To: ab@[192.0.2.1]\r\n", array({""})},
        MatchCase{"list_of_addresses_and_duplicates",
                  "To: a1@example.org, b2@example.net\r\nCc: a1@example.org\r\n",
                  array({"a1@example.org", "b2@example.net", "a1@example.org"})},
        MatchCase{"body_is_not_searched", "From: ab@example.org\r\n\r\ncd@example.org",
                  array({"ab@example.org"})},
        MatchCase{"no_address_is_one_empty_element", "Subject: hi\r\n", array({""})},
        MatchCase{"empty_text_is_empty", "", Variant()}),
    case_label);

TEST(MailAddresses, OnlyAsciiWordCharactersDotsAndDashesJoinAnAddress) {
  DNSClass dns;
  for (int code = 1; code < 256; ++code) {
    char c = static_cast<char>(code);
    // A second "@" would change the structure of the address and not just its local part, so the
    // two expected results below would not apply.
    if (c == '@') continue;
    // Where char is signed, codes above 127 are negative here; signed or not, they fall outside
    // all three ranges and count as not joining.
    const bool joins = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.' || c == '-';
    const std::string address = std::string("xx") + c + "yy@example.org";
    SCOPED_TRACE(code);
    EXPECT_EQ(dns.return_mail_array(address),
              array({joins ? address : std::string("yy@example.org")}));
  }
}

// The array methods report "no match" as one empty element and an empty header as an empty
// Variant, but both join to "", so a caller of the string forms cannot tell them apart.
TEST(JoinedMatches, CommaBetweenNeighboursAndNothingElse) {
  DNSClass dns;
  const std::string header =
      "Received: from [192.0.2.1] by 192.0.2.2\r\nTo: ab@example.org, "
      "cd@example.net\r\n";
  EXPECT_EQ(dns.return_IP_array_as_string(header), "192.0.2.1,192.0.2.2");
  EXPECT_EQ(dns.return_mail_array_as_string(header), "ab@example.org,cd@example.net");
  EXPECT_EQ(dns.return_IP_array_as_string("Subject: none\r\n"), "");
  EXPECT_EQ(dns.return_mail_array_as_string("Subject: none\r\n"), "");
  EXPECT_EQ(dns.return_IP_array_as_string(""), "");
  EXPECT_EQ(dns.return_mail_array_as_string(""), "");
}

// The matches of a backtracking engine with the legacy rules: ECMAScript
// alternation and repeats, letter case ignored, and the "C" locale, where
// only ASCII letters, digits and "_" are word characters.
StringArray backtracking_matches(HeaderPattern pattern, const std::string& text) {
  // Static, so each expression is compiled once; the random test below calls this function 40000
  // times. Both texts come from the header under test, so a changed pattern reaches both engines.
  static const std::regex address(std::string(headers::address_pattern_text),
                                  std::regex::ECMAScript | std::regex::icase);
  static const std::regex mail(std::string(headers::mail_pattern_text),
                               std::regex::ECMAScript | std::regex::icase);
  const std::regex& expression = pattern == HeaderPattern::address ? address : mail;
  StringArray matches;
  // The iterator steps through non-overlapping matches from left to right and lets "\b" look at
  // the character before the resume point, which the comparison with match_all depends on.
  for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
    matches.push_back(it->str());
  }
  // No match gives an empty array here, without the single empty element of the DNSClass methods,
  // so match_all has to do the same.
  return matches;
}

// Holds no expected value: the backtracking engine supplies it at run time.
struct EngineCase {
  HeaderPattern pattern;
  const char* text;
};

TEST(LegacyMatchingRules, Re2GivesTheMatchesOfABacktrackingEngine) {
  const EngineCase cases[] = {
      // The first alternative that lets the whole pattern match wins.
      {HeaderPattern::address, "255.255.255.255 250.249.199.9 25.2.0.01"},
      {HeaderPattern::address, "1.2.3.4.5.6.7.8.9"},
      {HeaderPattern::address, "192.0.2.256 192.0.2.25 1.1.1.1a 1.1.1.1_ 1.1.1.1-"},
      {HeaderPattern::address, "0.0.0.0.0.0.0.0"},
      // Global matching resumes where the last match ended, with "\b"
      // seeing the character before.
      {HeaderPattern::address, "1.2.3.41.2.3.4 1.2.3.4 1.2.3.4"},
      {HeaderPattern::mail, "ab@cd.efgh@ij.kl"},
      {HeaderPattern::mail, "ab@cd.ef.gh.ij-kl.mn xy@z_z.a_"},
      {HeaderPattern::mail, "a.b.c@d.e.f a..b@c..d.ee __@__.__ --@--.--"},
      {HeaderPattern::mail, "AB@CD.EF ab@cd.ef1 ab@cd.e_ ab@cd.123"},
      {HeaderPattern::mail, "ab@cd@ef.gh ab@@cd.ef a@b@c.de"},
  };
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(headers::match_all(headers::compiled(c.pattern), c.text),
              backtracking_matches(c.pattern, c.text));
  }
}

TEST(LegacyMatchingRules, AgreeOnRandomTextOverTheCharactersThatMatter) {
  // Short texts over alphabets dense in the characters each pattern turns
  // on, Latin-1 letters among them.
  const std::string alphabets[] = {"ab1_.-@ 9\xe9\xc9\xff\xb5<>", "0123456789.. a25",
                                   "12.5.255.0.199.256.1 ", "aB.@-_\xdf\xa0Z"};
  // A fixed seed, and "%" in place of the library's distributions, whose results differ between
  // implementations, give the same texts on every platform, so a failure can be repeated.
  std::mt19937 random(20240607);
  for (HeaderPattern pattern : {HeaderPattern::address, HeaderPattern::mail}) {
    for (int round = 0; round < 20000; ++round) {
      const std::string& alphabet = alphabets[random() % std::size(alphabets)];
      // Lengths run from 0 to 39, so the empty text is covered too.
      std::string text(random() % 40, ' ');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      // ASSERT stops at the first difference and prints its text, where EXPECT could report
      // thousands.
      ASSERT_EQ(headers::match_all(headers::compiled(pattern), text),
                backtracking_matches(pattern, text))
          << '"' << text << '"';
    }
  }
}

TEST(LegacyMatchingRules, ADfaOutOfMemoryGivesTheSameCompleteMatches) {
  // With too little memory for its state cache RE2 gives up on the DFA and
  // searches with its NFA: slower, still linear, and the same matches.
  std::mt19937 random(7);
  const std::string alphabet = "ab1_.-@ 9\r\n2.5";
  std::string text(1 << 20, ' ');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  for (HeaderPattern pattern : {HeaderPattern::address, HeaderPattern::mail}) {
    // Starts from the options of the real patterns so that only the memory limit differs; any
    // other difference could change the matches by itself.
    RE2::Options starved = headers::header_pattern_options();
    starved.set_max_mem(8000);
    const std::string pattern_text(headers::pattern_text(pattern));
    RE2 small(pattern_text, starved);
    // RE2 reports a failed compilation through ok() and not by throwing, and the memory limit
    // covers the compiled program too, so a limit set too low would show here.
    ASSERT_TRUE(small.ok());
    StringArray expected = headers::match_all(headers::compiled(pattern), text);
    // Two empty arrays would compare equal and prove nothing, so the text must contain matches.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(headers::match_all(small, text), expected);
  }
}

}  // namespace
}  // namespace kalvora
