// DMARC: the record syntax, the author domain, the organizational domain,
// policy discovery over a scripted zone, and alignment with the policy that
// follows.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dmarc/dmarc_check.h"
#include "dmarc/dmarc_headers.h"
#include "dmarc/dmarc_record.h"
#include "dmarc/from_domain.h"
#include "dmarc/organizational_domain.h"
#include "spf/spf_headers.h"
#include "text/text_rules.h"

namespace kalvora::dmarc {
namespace {

using resolver::LookupOutcome;
using resolver::RecordLookup;

// TXT answers by name; a name not given does not exist. Every question is
// kept in `asked`.
class FakeDmarcQuestions final : public DmarcQuestions {
 public:
  // This overload scripts an answer, while the one-argument overload below answers a question.
  // Repeated calls for one name add records to the same answer, so a test can put an SPF text and
  // a DMARC text side by side. Returning the object lets calls be chained.
  FakeDmarcQuestions& txt(const std::string& name, const std::string& record) {
    answers_[name].outcome = LookupOutcome::found;
    answers_[name].values.push_back(record);
    return *this;
  }
  // Replaces the whole answer, dropping records scripted earlier for the name. Order matters: a
  // later `txt` for the same name would set the outcome back to found.
  FakeDmarcQuestions& timeout(const std::string& name) {
    answers_[name] = {LookupOutcome::failed, {}};
    return *this;
  }
  RecordLookup txt(const std::string& name) override {
    // Noted before the lookup, so questions for names that do not exist are kept too. Tests rely
    // on that to see how far discovery went.
    asked.push_back(name);
    // `find` rather than `[]`, so that asking about a name does not add an entry for it to the
    // scripted zone.
    auto found = answers_.find(name);
    return found != answers_.end() ? found->second : RecordLookup{LookupOutcome::no_such_name, {}};
  }
  // Public so that a test can clear it between two discoveries; the scripted answers stay in
  // place.
  std::vector<std::string> asked;

 private:
  std::map<std::string, RecordLookup> answers_;
};

// The version is compared as a whole value, not as a prefix: "DMARC10" starts with "DMARC1" and is
// still refused. Blanks around the tag name and the value do not count. In "v=DMARC1 p=none" no
// ";" ends the version, so the text is not a DMARC record.
TEST(DmarcRecord, OnlyATextThatBeginsWithTheVersionTagIsDmarc) {
  struct Case {
    const char* txt;
    bool dmarc;
  } cases[] = {
      {"v=DMARC1; p=none", true},
      {"v=DMARC1", true},
      {"  v = DMARC1 ;p=reject", true},
      {"v=DMARC1;p=reject", true},
      {"v=dmarc1; p=none", false},     // the version is case-sensitive
      {"v=DMARC10; p=none", false},
      {"p=none; v=DMARC1", false},     // v= must come first
      {"v=spf1 -all", false},
      {"", false},
      {"v=DMARC1 p=none", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_dmarc_record(c.txt), c.dmarc) << c.txt;
}

TEST(DmarcRecord, TagsAreReadWithTheirDefaults) {
  // The mixed case is deliberate: "Quarantine" and "S" are accepted although the version tag is
  // case-sensitive. The unknown tag x= must not spoil the record.
  ParsedRecord parsed = parse_dmarc_record(
      "v=DMARC1; p=Quarantine; sp=reject; adkim=s; aspf=S; pct=25; fo=1:d; "
      "rua=mailto:agg@example.com,mailto:second@example.net!10m; ruf=mailto:f@example.com; x=ignored");
  ASSERT_TRUE(parsed.record) << parsed.problem;
  const DmarcRecord& record = *parsed.record;
  EXPECT_EQ(record.policy, DmarcPolicy::quarantine);
  EXPECT_EQ(record.subdomain_policy, DmarcPolicy::reject);
  EXPECT_TRUE(record.has_subdomain_policy);
  EXPECT_EQ(record.dkim_alignment, DmarcAlignment::strict);
  EXPECT_EQ(record.spf_alignment, DmarcAlignment::strict);
  EXPECT_EQ(record.percent, 25);
  EXPECT_EQ(record.failure_options, "1:d");
  // The list is split at the comma, and a size limit such as "!10m" stays part of its URI.
  EXPECT_EQ(record.aggregate_report_uris,
            (std::vector<std::string>{"mailto:agg@example.com", "mailto:second@example.net!10m"}));
  EXPECT_EQ(record.failure_report_uris, (std::vector<std::string>{"mailto:f@example.com"}));

  ParsedRecord plain = parse_dmarc_record("v=DMARC1; p=reject");
  ASSERT_TRUE(plain.record);
  // Without sp= the subdomain policy takes the value of p=, here reject. `has_subdomain_policy` is
  // what tells a copied value from a published one.
  EXPECT_EQ(plain.record->subdomain_policy, DmarcPolicy::reject);
  EXPECT_FALSE(plain.record->has_subdomain_policy);
  EXPECT_EQ(plain.record->dkim_alignment, DmarcAlignment::relaxed);
  EXPECT_EQ(plain.record->percent, 100);
  EXPECT_EQ(plain.record->failure_options, "0");
}

// A bad value in an optional tag costs only that tag; the record stays usable. The row pct=0
// guards the lower bound: zero is a real percentage and must not be taken for a missing one. The
// twenty-digit value is larger than a 64-bit integer can hold and must end at the default of 100,
// not at a wrapped number.
TEST(DmarcRecord, ValuesNotUnderstoodKeepTheDefault) {
  struct Case {
    const char* txt;
    int percent;
    DmarcAlignment dkim;
    const char* fo;
  } cases[] = {
      {"v=DMARC1; p=none; pct=101", 100, DmarcAlignment::relaxed, "0"},
      {"v=DMARC1; p=none; pct=-1", 100, DmarcAlignment::relaxed, "0"},
      {"v=DMARC1; p=none; pct=5x", 100, DmarcAlignment::relaxed, "0"},
      {"v=DMARC1; p=none; pct=0", 0, DmarcAlignment::relaxed, "0"},
      {"v=DMARC1; p=none; adkim=x", 100, DmarcAlignment::relaxed, "0"},
      {"v=DMARC1; p=none; fo=2", 100, DmarcAlignment::relaxed, "0"},
      {"v=DMARC1; p=none; pct=99999999999999999999", 100, DmarcAlignment::relaxed, "0"},
  };
  for (const Case& c : cases) {
    ParsedRecord parsed = parse_dmarc_record(c.txt);
    // ASSERT rather than EXPECT because the next lines dereference the optional, which must hold a
    // record.
    ASSERT_TRUE(parsed.record) << c.txt;
    EXPECT_EQ(parsed.record->percent, c.percent) << c.txt;
    EXPECT_EQ(parsed.record->dkim_alignment, c.dkim) << c.txt;
    EXPECT_EQ(parsed.record->failure_options, c.fo) << c.txt;
  }
}

// A missing or unknown p= makes the record unusable unless rua= holds a usable URI; then the
// record counts as p=none. "rua=not a uri" does not rescue it. An unknown sp= spoils the record
// even when p=reject is good.
TEST(DmarcRecord, ABadPolicyIsNoneOnlyWhenAReportAddressIsGiven) {
  struct Case {
    const char* txt;
    bool usable;
  } cases[] = {
      {"v=DMARC1", false},
      {"v=DMARC1; p=block", false},
      {"v=DMARC1; p=reject; sp=maybe", false},
      {"v=DMARC1; p=block; rua=mailto:r@example.com", true},
      {"v=DMARC1; rua=mailto:r@example.com", true},
      {"v=DMARC1; p=block; rua=not a uri", false},
      {"v=DMARC1; p=none; p=reject", false},  // a tag twice spoils the list
      {"v=DMARC1; p", false},
  };
  for (const Case& c : cases) {
    ParsedRecord parsed = parse_dmarc_record(c.txt);
    EXPECT_EQ(parsed.record.has_value(), c.usable) << c.txt;
    if (parsed.record) {
      EXPECT_EQ(parsed.record->policy, DmarcPolicy::none) << c.txt;
      // The fallback covers both policies, so a subdomain is not treated more strictly than the
      // domain itself.
      EXPECT_EQ(parsed.record->subdomain_policy, DmarcPolicy::none) << c.txt;
    } else {
      // An unusable record must come with a reason in `problem`.
      EXPECT_FALSE(parsed.problem.empty()) << c.txt;
    }
  }
}

TEST(FromDomain, TheOneAddressOfTheOneFromField) {
  struct Case {
    const char* message;
    const char* domain;  // "" for a problem
  } cases[] = {
      {"From: a@Example.COM\r\n\r\nbody", "example.com"},
      {"from:a@example.com\n\nbody", "example.com"},
      {"FROM : Joe <joe@mail.example.com>\r\n\r\n", "mail.example.com"},
      {"From: \"Doe, Joe\" <joe@example.com>\r\n\r\n", "example.com"},
      {"From: \"x@evil.example\" <joe@example.com>\r\n\r\n", "example.com"},
      {"From: joe@example.com (Joe, the @ man)\r\n\r\n", "example.com"},
      {"From: Joe\r\n <joe@example.com>\r\n\r\n", "example.com"},
      {"From: <@route.example:joe@example.com>\r\n\r\n", "example.com"},
      {"From: joe@example.com.\r\n\r\n", "example.com"},
      {"From: \"joe@\"@example.com\r\n\r\n", "example.com"},
      {"From: team: joe@example.com;\r\n\r\n", "example.com"},
      {"Subject: x\r\nFrom: a@example.com\r\nTo: b@example.net\r\n\r\nFrom: c@example.org\r\n",
       "example.com"},
      // Problems: none, two fields, two addresses, no usable domain.
      {"Subject: x\r\n\r\nFrom: a@example.com\r\n", ""},
      {"From: a@example.com\r\nFrom: b@example.com\r\n\r\n", ""},
      {"From: a@example.com, b@example.com\r\n\r\n", ""},
      {"From: undisclosed:;\r\n\r\n", ""},
      {"From: joe\r\n\r\n", ""},
      {"From: joe@[192.0.2.1]\r\n\r\n", ""},
      {"From: joe@exa mple.com\r\n\r\n", ""},
      {"From: joe@example..com\r\n\r\n", ""},
      {"From: \r\n\r\n", ""},
      // A ";" only ends a group: it never joins the text around it into
      // a domain that the field does not hold.
      {"From: joe@exam;ple.com\r\n\r\n", ""},
      {"From: team: joe@exam;ple.com\r\n\r\n", ""},
      {"From: joe@example.com;\r\n\r\n", "example.com"},
      {"From: team: joe@example.com;\r\n , \r\n\r\n", "example.com"},
  };
  // The rows pin down which "@" counts: those inside a quoted string, a comment or a source route
  // do not. The field ends at the blank line, so a From line in the body is ignored, and a folded
  // field is read as one.
  for (const Case& c : cases) {
    FromDomain from = from_domain_of(c.message);
    EXPECT_EQ(from.domain, c.domain) << c.message;
    // Compares two booleans: `problem` must be empty exactly when a domain is expected. For two
    // From fields the expected domain is "", so the right side is false and a problem must be
    // given.
    EXPECT_EQ(from.problem.empty(), *c.domain != '\0') << c.message << " " << from.problem;
  }
}

TEST(FromDomain, AHugeHeaderIsReadInOnePass) {
  std::string message;
  // Each filler line is 10 + 50 + 2 = 62 bytes, so the header grows to about 6.2 MB before the
  // From field.
  for (int i = 0; i < 100000; ++i) message += "X-Filler: " + std::string(50, 'x') + "\r\n";
  // The parentheses open 100000 nested comments that are never closed, so the address after them
  // lies inside a comment and the field yields no domain. A parser that recursed for each
  // parenthesis would go 100000 calls deep.
  message += "From: " + std::string(100000, '(') + "a@example.com\r\n";
  EXPECT_FALSE(from_domain_of(message + "\r\n").problem.empty());
  // The count of From fields is reported even though the first field is unreadable by itself.
  EXPECT_EQ(from_domain_of(message + "From: a@example.com\r\n\r\n").problem,
            "the message has 2 From fields");
}

// The answer is the longest matching public suffix plus one label: for a.b.c.example.co.uk the
// suffix is co.uk and the label is example. A name that is itself a suffix, such as co.uk, has no
// label to add and comes back unchanged. Results are in lower case.
TEST(OrganizationalDomain, ThePublicSuffixAndOneLabel) {
  struct Case {
    const char* domain;
    const char* organization;
  } cases[] = {
      {"mail.example.com", "example.com"},
      {"example.com", "example.com"},
      {"a.b.c.example.co.uk", "example.co.uk"},
      {"co.uk", "co.uk"},
      {"com", "com"},
      {"bob.github.io", "bob.github.io"},  // a suffix from the list's private part
      {"x.bob.github.io", "bob.github.io"},
      {"Mail.Example.COM", "example.com"},
      {"mail.dmarc.example", "dmarc.example"},  // unlisted top-level: one label below it
  };
  for (const Case& c : cases) EXPECT_EQ(organizational_domain(c.domain), c.organization) << c.domain;
}

TEST(DmarcDiscovery, TheAuthorDomainFirstThenItsOrganizationalDomain) {
  FakeDmarcQuestions zone;
  zone.txt("_dmarc.example.com", "v=DMARC1; p=reject; sp=quarantine")
      .txt("_dmarc.own.example.com", "v=spf1 -all")
      .txt("_dmarc.own.example.com", "v=DMARC1; p=none");

  PolicyDiscovery own = discover_policy(zone, "own.example.com");
  // `pass` here means only that a usable policy was found; no identifier has been compared yet.
  // The SPF text at the same name is skipped and does not count as a second record.
  EXPECT_EQ(own.stop, DmarcResult::pass);
  EXPECT_EQ(own.policy_domain, "own.example.com");
  EXPECT_EQ(zone.asked, (std::vector<std::string>{"_dmarc.own.example.com"}));

  zone.asked.clear();
  // Discovery goes from the author domain straight to the organizational domain:
  // _dmarc.b.example.com is not asked.
  PolicyDiscovery inherited = discover_policy(zone, "a.b.example.com");
  EXPECT_EQ(inherited.stop, DmarcResult::pass);
  EXPECT_EQ(inherited.policy_domain, "example.com");
  EXPECT_EQ(zone.asked, (std::vector<std::string>{"_dmarc.a.b.example.com", "_dmarc.example.com"}));

  zone.asked.clear();
  // example.net is its own organizational domain, so the same name must not be asked twice.
  PolicyDiscovery nothing = discover_policy(zone, "example.net");
  EXPECT_EQ(nothing.stop, DmarcResult::none);
  EXPECT_EQ(zone.asked, (std::vector<std::string>{"_dmarc.example.net"}));
}

TEST(DmarcDiscovery, OutcomesThatEndDiscovery) {
  struct Case {
    const char* name;
    std::vector<std::string> from_records;  // at _dmarc.mail.example.com
    bool from_fails;
    bool organization_fails;
    DmarcResult stop;
  } cases[] = {
      {"a failed question at the author domain", {}, true, false, DmarcResult::temperror},
      {"a failed question at the organizational domain", {}, false, true, DmarcResult::temperror},
      {"several records", {"v=DMARC1; p=none", "v=DMARC1; p=reject"}, false, false, DmarcResult::none},
      {"a record that cannot be used", {"v=DMARC1; p=bogus"}, false, false, DmarcResult::permerror},
      {"records that are not DMARC", {"v=DMARC2; p=reject", "hello"}, false, false, DmarcResult::none},
  };
  for (const Case& c : cases) {
    FakeDmarcQuestions zone;
    for (const std::string& record : c.from_records) zone.txt("_dmarc.mail.example.com", record);
    // Has to follow the loop above, since `timeout` overwrites the answer. In the second row the
    // author domain has no entry, so discovery moves on and meets the failure at
    // _dmarc.example.com.
    if (c.from_fails) zone.timeout("_dmarc.mail.example.com");
    if (c.organization_fails) zone.timeout("_dmarc.example.com");
    PolicyDiscovery discovery = discover_policy(zone, "mail.example.com");
    EXPECT_EQ(discovery.stop, c.stop) << c.name;
    // A reason is required for `none` as well, although that result is not an error.
    EXPECT_FALSE(discovery.problem.empty()) << c.name;
  }
}

AuthenticatedIdentifier identifier(const std::string& domain, IdentifierOutcome outcome) {
  return {domain, outcome};
}

// Short names for the table below. They are outcomes of a single SPF or DKIM identifier; the
// verdicts are spelled out as `DmarcResult`.
constexpr auto pass = IdentifierOutcome::pass;
constexpr auto temperror = IdentifierOutcome::temperror;
constexpr auto other = IdentifierOutcome::other;

// One aligned pass from either mechanism is enough. Without one, a DNS failure gives temperror
// only if its domain could have aligned: a failed key lookup for example.com matters to a message
// from example.com, one for example.org does not. The disposition departs from none only on fail,
// as neither pass nor temperror applies the policy.
TEST(DmarcCheck, AlignmentDecidesAndDnsFailuresNeverFail) {
  struct Case {
    const char* name;
    const char* record;
    const char* from;
    AuthenticatedIdentifier spf;
    std::vector<AuthenticatedIdentifier> dkim;
    DmarcResult result;
    DmarcPolicy disposition;
  } cases[] = {
      {"relaxed SPF pass of a subdomain", "v=DMARC1; p=reject", "example.com",
       identifier("bounce.example.com", pass), {}, DmarcResult::pass, DmarcPolicy::none},
      {"strict SPF needs the same name", "v=DMARC1; p=reject; aspf=s", "example.com",
       identifier("bounce.example.com", pass), {}, DmarcResult::fail, DmarcPolicy::reject},
      {"an SPF pass of another organization", "v=DMARC1; p=reject", "example.com",
       identifier("example.net", pass), {}, DmarcResult::fail, DmarcPolicy::reject},
      {"relaxed DKIM pass of the parent", "v=DMARC1; p=reject", "news.example.com",
       identifier("", other), {identifier("example.com", pass)}, DmarcResult::pass, DmarcPolicy::none},
      {"strict DKIM", "v=DMARC1; p=reject; adkim=s", "news.example.com",
       identifier("", other), {identifier("example.com", pass)}, DmarcResult::fail, DmarcPolicy::reject},
      {"a failing aligned signature beside a passing one", "v=DMARC1; p=reject", "example.com",
       identifier("", other), {identifier("example.com", other), identifier("example.com", pass)},
       DmarcResult::pass, DmarcPolicy::none},
      {"an aligned key lookup that failed", "v=DMARC1; p=reject", "example.com",
       identifier("example.net", pass), {identifier("example.com", temperror)}, DmarcResult::temperror,
       DmarcPolicy::none},
      {"a failed key lookup that could not align", "v=DMARC1; p=reject", "example.com",
       identifier("example.net", pass), {identifier("example.org", temperror)}, DmarcResult::fail,
       DmarcPolicy::reject},
      {"an aligned SPF check that failed for DNS", "v=DMARC1; p=quarantine", "example.com",
       identifier("example.com", temperror), {}, DmarcResult::temperror, DmarcPolicy::none},
      {"a DNS failure does not matter beside an aligned pass", "v=DMARC1; p=reject", "example.com",
       identifier("example.com", temperror), {identifier("example.com", pass)}, DmarcResult::pass,
       DmarcPolicy::none},
      {"sp= for a subdomain", "v=DMARC1; p=reject; sp=quarantine", "x.example.com",
       identifier("", other), {}, DmarcResult::fail, DmarcPolicy::quarantine},
      {"pct= leaves the message out: the next milder policy", "v=DMARC1; p=reject; pct=0", "example.com",
       identifier("", other), {}, DmarcResult::fail, DmarcPolicy::quarantine},
      {"pct= leaves out a quarantine", "v=DMARC1; p=quarantine; pct=50", "example.com",
       identifier("", other), {}, DmarcResult::fail, DmarcPolicy::none},
  };
  for (const Case& c : cases) {
    FakeDmarcQuestions zone;
    // The record sits at the organizational domain in each row, so authors at x.example.com or
    // news.example.com inherit it, and the policy domain is example.com throughout.
    zone.txt("_dmarc.example.com", c.record);
    // The last value, 60, is the draw compared with pct=. At the default of 100 the policy
    // applies, since 60 < 100. At pct=50 the message is left out and quarantine softens to none;
    // at pct=0 reject softens to quarantine.
    DmarcInputs inputs{{c.from, ""}, c.spf, c.dkim, 60};
    DmarcVerdict verdict = check_dmarc(zone, inputs);
    EXPECT_EQ(verdict.result, c.result) << c.name << ": " << verdict.problem;
    EXPECT_EQ(verdict.disposition, c.disposition) << c.name;
    EXPECT_EQ(verdict.policy_domain, "example.com") << c.name;
  }
}

TEST(DmarcCheck, PctSelectsByTheDraw) {
  FakeDmarcQuestions zone;
  zone.txt("_dmarc.example.com", "v=DMARC1; p=reject; pct=30");
  for (int draw : {0, 29, 30, 99}) {
    // With no identifiers nothing can align, so each draw ends in a failure and the disposition
    // shows the effect of pct= alone. Draws 0 to 29 select the message, which is 30 values out of
    // 100.
    DmarcVerdict verdict = check_dmarc(zone, {{"example.com", ""}, {}, {}, draw});
    // `policy` keeps what the domain published; only `disposition` is softened by the draw.
    EXPECT_EQ(verdict.policy, DmarcPolicy::reject);
    EXPECT_EQ(verdict.disposition, draw < 30 ? DmarcPolicy::reject : DmarcPolicy::quarantine) << draw;
  }
  for (int i = 0; i < 1000; ++i) {
    int draw = draw_percent();
    ASSERT_GE(draw, 0);
    // 100 must stay out of range: as 100 < 100 is false, such a draw would exempt a message even
    // at pct=100.
    ASSERT_LT(draw, 100);
  }
}

TEST(DmarcCheck, NoAuthorDomainIsAPermanentErrorWithoutAQuestion) {
  FakeDmarcQuestions zone;
  // The problem found while reading the From field is handed through and becomes the problem of
  // the verdict, word for word.
  DmarcVerdict verdict = check_dmarc(zone, {from_domain_of("To: a@example.com\r\n\r\n"), {}, {}, 0});
  EXPECT_EQ(verdict.result, DmarcResult::permerror);
  EXPECT_EQ(verdict.problem, "the message has no From field");
  EXPECT_TRUE(zone.asked.empty());
}

std::string field_of(const DkimVerification& dkim, const DmarcVerdict& dmarc) {
  // Each method is a list of words, and the field is folded between words. That keeps a quoted
  // reason containing blanks on one line.
  std::vector<std::vector<std::string>> methods = dkim_methods(dkim);
  methods.push_back(dmarc_method(dmarc));
  return spf::authentication_results_of("mx.example.org", methods);
}

TEST(DmarcHeaders, EveryMethodAndEveryHostileValueMadeSafe) {
  DkimVerification dkim;
  DkimSignatureResult good;
  good.result = DkimResult::pass;
  good.domain = "example.com";
  good.selector = "s1";
  // Sixteen characters, of which the field shows the first twelve. The nine characters of the
  // other signature's value appear in full.
  good.header_b = "abcdefghijklmnop";
  DkimSignatureResult forged;
  forged.result = DkimResult::fail;
  forged.reason = "body hash mismatch";
  // CR and LF each become "?", so the text after them stays inside the quoted value and cannot
  // start a header line of its own.
  forged.domain = "evil.example\r\nX-Injected: yes";
  // A bare ";" would end the method early, so the value has to be quoted.
  forged.selector = "a;b";
  forged.header_b = "ab/cd+ef=";
  dkim.signatures = {good, forged};
  DmarcVerdict verdict;
  verdict.result = DmarcResult::pass;
  verdict.from_domain = "example.com";
  verdict.policy_domain = "example.com";
  verdict.policy = DmarcPolicy::reject;
  std::string field = field_of(dkim, verdict);
  EXPECT_EQ(field,
            "Authentication-Results: mx.example.org; dkim=pass header.d=example.com\r\n"
            "\theader.s=s1 header.b=abcdefghijkl; dkim=fail reason=\"body hash mismatch\"\r\n"
            "\theader.d=\"evil.example??X-Injected: yes\" header.s=\"a;b\" header.b=\"ab/cd+ef=\";\r\n"
            "\tdmarc=pass (p=reject dis=none) header.from=example.com");
  // Splitting at "\n" leaves the "\r" on each folded line, so the limit of 80 includes it. The
  // leading tab counts as one character.
  for (std::string_view line : text::split_at(field, '\n')) EXPECT_LE(line.size(), 80u) << line;
}

TEST(DmarcHeaders, TheDmarcMethodForEachResult) {
  struct Case {
    DmarcResult result;
    const char* policy_domain;
    const char* problem;
    const char* method;
  } cases[] = {
      {DmarcResult::fail, "example.com", "", "dmarc=fail (p=quarantine dis=none) header.from=a.example.com"},
      {DmarcResult::none, "", "no DMARC record for a.example.com",
       "dmarc=none reason=\"no DMARC record for a.example.com\" header.from=a.example.com"},
      {DmarcResult::temperror, "", "DNS lookup of the DMARC record of a.example.com failed",
       "dmarc=temperror reason=\"DNS lookup of the DMARC record of a.example.com failed\" "
       "header.from=a.example.com"},
      {DmarcResult::temperror, "example.com", "a DKIM key lookup failed",
       "dmarc=temperror (p=quarantine dis=none) reason=\"a DKIM key lookup failed\" "
       "header.from=a.example.com"},
  };
  for (const Case& c : cases) {
    DmarcVerdict verdict;
    verdict.result = c.result;
    verdict.from_domain = "a.example.com";
    verdict.policy_domain = c.policy_domain;
    // Set in each row, even where no record was found. The "(p=... dis=...)" part must therefore
    // depend on `policy_domain`: the two temperror rows differ in exactly that.
    verdict.policy = DmarcPolicy::quarantine;
    verdict.problem = c.problem;
    std::vector<std::string> words = dmarc_method(verdict);
    std::string method;
    for (const std::string& word : words) method += (method.empty() ? "" : " ") + word;
    EXPECT_EQ(method, c.method);
  }
  // With neither an author domain nor a policy domain, both the header.from word and the policy
  // part are left out instead of being written empty.
  DmarcVerdict no_author;
  no_author.result = DmarcResult::permerror;
  no_author.problem = "the message has 2 From fields";
  EXPECT_EQ(dmarc_method(no_author),
            (std::vector<std::string>{"dmarc=permerror", "reason=\"the message has 2 From fields\""}));
}

}  // namespace
}  // namespace kalvora::dmarc
