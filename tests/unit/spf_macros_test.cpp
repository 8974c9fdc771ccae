// SPF macros: each supported form with the values that allow it, each form
// that stays in the text, and the bound on how far expansion may grow.

#include <gtest/gtest.h>

#include <string>

#include "spf/spf_macros.h"
#include "spf/spf_record.h"
#include "spf_fake_questions.h"
#include "text/text_rules.h"
#include "support/case_name.h"

namespace kalvora::spf {
namespace {

// Table-driven checks of expand_macros and of the sender splitting that yields its local part and
// domain. Each MacroCase pairs a record with the values passed beside it. The parameterised test
// expands the record once and compares the whole text, so a form that must stay is checked as
// strictly as one that is replaced. Single tests at the end count the reverse-name questions
// recorded by FakeQuestions and hold the result to max_policy_text_length when values are long or
// contain forms themselves.
struct MacroCase {
  const char* record;
  const char* expanded;
  // An empty value means there is none to insert, which keeps most forms that need it in the text.
  // The order is address, domain, local part, so a case that needs a later value must write "" for
  // the earlier ones.
  const char* address = "";
  const char* domain = "";
  const char* local_part = "";
};

// GoogleTest finds this through the namespace of MacroCase, so the two must stay in the same one.
void PrintTo(const MacroCase& c, std::ostream* out) {
  *out << '"' << c.record << "\" with address \"" << c.address << "\", domain \"" << c.domain
       << "\", local part \"" << c.local_part << '"';
}

class Macros : public ::testing::TestWithParam<MacroCase> {};

TEST_P(Macros, ExpandTheFormsTheValuesAllow) {
  const MacroCase& c = GetParam();
  testing::FakeQuestions questions;
  questions.host_names["192.0.2.1"] = "mail.example.net";
  EXPECT_EQ(expand_macros(questions, c.address, c.domain, c.local_part, c.record), c.expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Supported, Macros,
    ::testing::Values(
        MacroCase{"v=spf1 exists:%{ir}.%{v}._spf.%{d} -all",
                  "v=spf1 exists:1.2.0.192.in-addr._spf.example.org -all", "192.0.2.1", "example.org"},
        MacroCase{"exists:%{i}.bl.example.net", "exists:192.0.2.1.bl.example.net", "192.0.2.1"},
        MacroCase{"%{o} %{d} %{h} %{r}", "example.org example.org example.org example.org", "",
                  "example.org"},
        MacroCase{"%{s}", "user@example.org", "", "example.org", "user"},
        MacroCase{"%{l}", "first-last", "", "", "first-last"},
        MacroCase{"%{l-}", "first.last", "", "", "first-last"},
        MacroCase{"%{l+}", "user.tag", "", "", "user+tag"},
        MacroCase{"%{l1r+}", "user", "", "", "user+tag"},
        MacroCase{"%{l1r+}", "first", "", "", "first.last+tag"},
        MacroCase{"%{d2} %{o2}", "example.org example.org", "", "mail.example.org"},
        MacroCase{"%{d1} %{o1}", "org org", "", "mail.example.org"},
        MacroCase{"%{p}", "mail.example.net", "192.0.2.1"},
        MacroCase{"%{p2}.%{p1}", "example.net.net", "192.0.2.1"},
        // Upper-case letters are lower-cased with the record first.
        MacroCase{"V=SPF1 EXISTS:%{D}.%{IR}.X", "v=spf1 exists:example.org.1.2.0.192.x", "192.0.2.1",
                  "example.org"},
        // Values go in as passed, without lower-casing.
        MacroCase{"%{d}", "Example.ORG", "", "Example.ORG"},
        // A value is searched again by the forms that come after it: "%{s}"
        // comes before "%{d}", "%{l}" after it.
        MacroCase{"%{s}", "example.org@example.org", "", "example.org", "%{d}"},
        MacroCase{"%{l}", "%{d}", "", "example.org", "%{d}"},
        MacroCase{"%{v}", "in-addr"}),
    kalvora::test::PrintedName());

// A form stays when a value it needs is empty: "%{s}" needs both the local part and the domain.
// "%{d2}" also stays for localhost, which has one label. "%{v}" needs no value and goes in even
// without an address, next to an "%{ir}" that stays.
INSTANTIATE_TEST_SUITE_P(
    LeftAlone, Macros,
    ::testing::Values(
        MacroCase{"v=spf1 exists:%{ir}.%{v}._spf.%{d} -all",
                  "v=spf1 exists:%{ir}.in-addr._spf.example.org -all", "", "example.org"},
        MacroCase{"%{s}", "%{s}", "", "example.org", ""},
        MacroCase{"%{s}", "%{s}", "", "", "user"},
        MacroCase{"%{d} %{o}", "%{d} %{o}", "192.0.2.1", "", "user"},
        MacroCase{"%{l} %{l-} %{l1r+}", "%{l} %{l-} %{l1r+}", "192.0.2.1", "example.org"},
        // The first piece of the local part is empty.
        MacroCase{"%{l1r+}", "%{l1r+}", "", "", "+tag"},
        MacroCase{"%{d2} %{o2}", "%{d2} %{o2}", "", "localhost"},
        MacroCase{"%{d1}", "%{d1}", "", ""},
        MacroCase{"%{c} %{t} %{d3} %{dr} %{ir2} %{i1r}", "%{c} %{t} %{d3} %{dr} %{ir2} %{i1r}",
                  "192.0.2.1", "example.org"},
        MacroCase{"%% %_ %- %{d}", "%% %_ %- example.org", "", "example.org"},
        // No address: no reverse name is asked for.
        MacroCase{"%{p} %{p2}", "%{p} %{p2}", "", "example.org"},
        // No reverse name: "%{p}" is empty, the label forms stay.
        MacroCase{"[%{p}] %{p2} %{p1}", "[] %{p2} %{p1}", "198.51.100.1"},
        MacroCase{"V=SPF1 A -ALL", "v=spf1 a -all", "192.0.2.1", "example.org", "user"}),
    kalvora::test::PrintedName());

TEST(SenderParts, SplitAtTheFirstAtAndTrimEachHalf) {
  struct Case {
    const char* sender;
    const char* local_part;
    const char* domain;
  } cases[] = {{"user@example.org", "user", "example.org"},
               {" user @ example.org ", "user", "example.org"},
               {"a@b@example.org", "a", "b@example.org"},
               {"@example.org", "", "example.org"},
               {"user@", "user", ""},
               {" example.org ", "", " example.org "},
               {"", "", ""}};
  for (const Case& c : cases) {
    text::SenderParts parts = text::split_sender(c.sender);
    EXPECT_EQ(parts.local_part, c.local_part) << c.sender;
    EXPECT_EQ(parts.domain, c.domain) << c.sender;
  }
}

TEST(Macros, AskForTheReverseNameOnceAndOnlyForAPForm) {
  testing::FakeQuestions questions;
  questions.host_names["192.0.2.1"] = "mail.example.net";
  EXPECT_EQ(expand_macros(questions, "192.0.2.1", "example.org", "", "%{p} %{p1} %{p2} %{p}"),
            "mail.example.net net example.net mail.example.net");
  // Four forms were filled from one answer. The list is never cleared, so the same count after the
  // next call shows that "%{d}" and "%{i}" asked nothing.
  EXPECT_EQ(questions.ptr_questions.size(), 1u);
  expand_macros(questions, "192.0.2.1", "example.org", "", "%{d} %{i}");
  EXPECT_EQ(questions.ptr_questions.size(), 1u);
}

TEST(Macros, AFormWhoseValuesWouldOutgrowThePolicyTextStays) {
  testing::FakeQuestions questions;
  std::string record = "v=spf1";
  // The 1000 local-part forms would need 1000 bytes each, a million in all, while the domain adds
  // only 11 bytes per form.
  for (int i = 0; i < 1000; ++i) record += " exists:%{l}.%{d}";
  const std::string local_part(1000, 'x');
  std::string expanded = expand_macros(questions, "", "example.org", local_part, record);
  EXPECT_LE(expanded.size(), max_policy_text_length);
  // The limit is applied form by form: refusing "%{l}" does not stop "%{d}" from being expanded in
  // the same text.
  EXPECT_NE(expanded.find("exists:%{l}.example.org"), std::string::npos)
      << "the small domain values go in, the local part does not";
}

TEST(Macros, ValuesThatHoldMacrosCannotMultiplyTheText) {
  // Every domain value holds the next form, so each step would multiply
  // the text by the number of forms in a value.
  testing::FakeQuestions questions;
  std::string domain;
  // The domain holds 180 forms of four bytes, 720 bytes in all. Filling the 50 "%{o}" forms alone
  // would give 36,000 bytes with 9,000 new forms in them.
  for (int i = 0; i < 60; ++i) domain += "%{d}%{h}%{r}";
  std::string record;
  for (int i = 0; i < 50; ++i) record += "%{o}";
  std::string expanded = expand_macros(questions, "", domain, "", record);
  EXPECT_LE(expanded.size(), max_policy_text_length);
  // A brace left over shows that expansion ended with forms still in the text, not by emptying it.
  EXPECT_NE(expanded.find('{'), std::string::npos);
}

}  // namespace
}  // namespace kalvora::spf
