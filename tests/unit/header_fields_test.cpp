// Header fields: the header section, the value of a named field (with the
// per-thread memo of the last one read), and the e-mail address and domain
// of a field.

#include "headers/header_fields.h"

#include <gtest/gtest.h>

#include <string>

#include "headers/headers_state.h"
#include "kalvora/dns_class.h"
#include "support/fresh_thread.h"

namespace kalvora {
namespace {

struct SectionCase {
  const char* text;
  const char* section;
};

TEST(HeaderSection, EndsAtTheFirstEmptyLine) {
  const SectionCase cases[] = {
      {"A: 1\r\nB: 2\r\n\r\nbody\r\n\r\nmore", "A: 1\r\nB: 2"},
      {"  A: 1  \r\n\r\nbody", "A: 1"},
      {"\r\n\r\nbody", ""},
      // Without an empty line the text is the header, untrimmed.
      {"  A: 1\r\nB: 2\r\n  ", "  A: 1\r\nB: 2\r\n  "},
      {"A: 1\n\nB: 2\r\r", "A: 1\n\nB: 2\r\r"},
      {"", ""},
  };
  for (const SectionCase& c : cases) {
    EXPECT_EQ(headers::header_section(c.text), c.section) << c.text;
  }
}

struct FieldCase {
  const char* label;
  const char* header;
  const char* name;
  const char* value;
};

void PrintTo(const FieldCase& c, std::ostream* out) { *out << c.label; }

std::string case_label(const ::testing::TestParamInfo<FieldCase>& test) { return test.param.label; }

class HeaderValue : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HeaderValue, ReadsTheFirstLineOfTheField) {
  testing::on_fresh_thread([] {
    const FieldCase& c = GetParam();
    EXPECT_EQ(headers::get_header_value(c.header, c.name), c.value);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderValue,
    ::testing::Values(
        FieldCase{"at_a_line_start", "Received: x\r\nSubject:  Hello there  \r\nTo: y\r\n",
                  "Subject:", "Hello there"},
        FieldCase{"other_letter_case", "Received: x\r\nSUBJECT: Hi\r\n", "subject:", "Hi"},
        FieldCase{"first_line_has_no_crlf_before_it", "Subject: Hi\r\nTo: y\r\n", "Subject:", "Hi"},
        FieldCase{"last_line_without_crlf", "To: y\r\nSubject: Hi  ", "Subject:", "Hi"},
        // A value on the next, folded line: spaces go, a tab stays.
        FieldCase{"folded_with_spaces", "To: y\r\nSubject:  \r\n   Hello\r\nX: z\r\n",
                  "Subject:", "Hello"},
        FieldCase{"folded_with_a_tab", "To: y\r\nSubject:\r\n\tHello \r\nX: z\r\n",
                  "Subject:", "\tHello"},
        // A line start beats an earlier occurrence inside another field.
        FieldCase{"line_start_wins", "X-Original-From: a\r\nFrom: b\r\n", "From:", "b"},
        FieldCase{"inside_another_field_name", "X: 1\r\nX-Original-From: a\r\n", "From:", "a"},
        FieldCase{"inside_a_value", "X: 1\r\nSubject: see Cc: below\r\n", "Cc:", "below"},
        FieldCase{"only_the_first_occurrence", "X: 1\r\nTo: a\r\nTo: b\r\n", "To:", "a"},
        FieldCase{"missing", "X: 1\r\nTo: a\r\n", "Cc:", ""},
        FieldCase{"empty_name", "X: 1\r\n", "", ""}, FieldCase{"empty_header", "", "To:", ""},
        // Only space characters are trimmed.
        FieldCase{"tabs_kept_at_the_end", "X: 1\r\nTo: a\t\r\n", "To:", "a\t"}),
    case_label);

TEST(HeaderValueMemo, AnIdenticalCallIsAnsweredFromTheMemo) {
  testing::on_fresh_thread([] {
    headers::HeaderValueMemo& memo = headers::headers_state().header_value;
    const std::string header = "X: 1\r\nTo: a\r\n";
    EXPECT_EQ(headers::get_header_value(header, "To:"), "a");
    EXPECT_EQ(memo.headerblock, header);
    EXPECT_EQ(memo.value_name, "To:");
    EXPECT_EQ(memo.value, "a");
    // The memo, not the header, answers the same two texts.
    memo.value = "from the memo";
    EXPECT_EQ(headers::get_header_value(header, "To:"), "from the memo");
    // Texts compare exactly: another letter case is read afresh.
    EXPECT_EQ(headers::get_header_value(header, "to:"), "a");
    EXPECT_EQ(memo.value_name, "to:");
    // Empty arguments are remembered too.
    EXPECT_EQ(headers::get_header_value(header, ""), "");
    EXPECT_EQ(memo.value_name, "");
    EXPECT_EQ(memo.headerblock, header);
  });
}

TEST(HeaderValueMemo, EachThreadHasItsOwn) {
  testing::on_fresh_thread([] {
    headers::get_header_value("To: a\r\n", "To:");
    testing::on_fresh_thread([] { EXPECT_EQ(headers::headers_state().header_value.value, ""); });
    EXPECT_EQ(headers::headers_state().header_value.value, "a");
  });
}

class HeaderMail : public ::testing::TestWithParam<FieldCase> {};

TEST_P(HeaderMail, GetHeadermailGivesTheBareAddress) {
  testing::on_fresh_thread([] {
    const FieldCase& c = GetParam();
    DNSClass dns;
    EXPECT_EQ(dns.get_headermail(c.header, c.name), c.value);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderMail,
    ::testing::Values(
        FieldCase{"display_name_and_brackets",
                  "To: xy@example.net\r\nFrom: \"Jo\" <jo@example.org>\r\n",
                  "From:", "jo@example.org"},
        FieldCase{"search_runs_on_to_later_lines",
                  "To: xy@example.net\r\nFrom: Jo Doe\r\nReply-To: jo@example.org\r\n",
                  "From:", "jo@example.org"},
        FieldCase{"search_runs_into_the_body", "From: Jo Doe\r\n\r\nwrite to jo@example.org",
                  "From:", "jo@example.org"},
        // Letter case counts here: without "From:" the whole text is searched.
        FieldCase{"name_in_other_case_searches_everything",
                  "To: xy@example.net\r\nfrom: jo@example.org\r\n", "From:", "xy@example.net"},
        FieldCase{"name_missing_searches_everything", "To: xy@example.net\r\n",
                  "Sender:", "xy@example.net"},
        FieldCase{"no_at_sign", "From: Jo Doe\r\nTo: nobody\r\n", "From:", ""},
        FieldCase{"no_at_sign_after_the_name", "To: xy@example.net\r\nFrom: Jo Doe\r\n",
                  "From:", ""},
        FieldCase{"empty_header", "", "From:", ""},
        // An "@" that the mail pattern does not take: the field's value,
        // without angle brackets.
        FieldCase{"fallback_strips_the_brackets", "To: y\r\nFrom: Jo <root@localhost>\r\n",
                  "From:", "root@localhost"},
        FieldCase{"fallback_address_literal", "From: <postmaster@[192.0.2.1]>\r\n",
                  "From:", "postmaster@[192.0.2.1]"},
        FieldCase{"fallback_without_open_bracket_keeps_the_close",
                  "To: y\r\nFrom: root@localhost>\r\n", "From:", "root@localhost>"},
        // The fallback finds its field without regard to case, so it may
        // read an earlier line than the one the search started from.
        FieldCase{"fallback_reads_the_first_field_in_any_case",
                  "To: y\r\nFROM: <a@b>\r\nFrom: Jo <c@d>\r\n", "From:", "a@b"},
        FieldCase{"fallback_field_missing", "X: a@b\r\n", "From:", ""}),
    case_label);

struct DomainCase {
  const char* header;
  const char* name;
  const char* domain;
};

TEST(HeaderDomain, IsThePartAfterTheAtSignOfTheFieldsAddress) {
  const DomainCase cases[] = {
      {"From: \"Jo\" <jo@mail.example.info>\r\n", "From:", "mail.example.info"},
      {"From: <postmaster@[192.0.2.1]>\r\n", "From:", "[192.0.2.1]"},
      {"From: Jo Doe\r\n", "From:", ""},
      // An "@" that gives no address and no field value.
      {"X: @\r\n", "From:", ""},
      {"", "From:", ""},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.header);
    testing::on_fresh_thread([&] {
      DNSClass dns;
      EXPECT_EQ(dns.get_headerdomain(c.header, c.name), Variant(std::string(c.domain)));
    });
  }
}

}  // namespace
}  // namespace kalvora
