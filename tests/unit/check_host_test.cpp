// check_host() from the text of RFC 7208, one table per section, on
// scripted DNS questions. The sender is always user@example.com and the
// record under test is that of example.com unless a case says otherwise.

#include <gtest/gtest.h>

#include "check_host_fake_questions.h"
#include "spf/check_host.h"
#include "spf/spf_macro_language.h"
#include "spf/spf_syntax.h"

namespace kalvora::spf {
namespace {

using testing::FakeCheckHostQuestions;

// One row for run_table(): the record is published at example.com in the shared zone, and ip is
// the client's address as text, so rows can also use the IPv4-mapped form.
struct Case {
  const char* what;
  const char* record;  // the TXT record of example.com
  const char* ip;
  SpfResult result;
};

// Holds everything fixed but the client, domain and HELO name; the sender follows the domain. The
// zone is passed by reference: its list of asked questions grows over several calls, and some
// tests read it afterwards.
SpfVerdict verdict_for(FakeCheckHostQuestions& zone, const std::string& ip,
                       const std::string& domain = "example.com",
                       const std::string& helo = "mail.example.net") {
  CheckHostRequest request;
  request.ip = ip;
  request.domain = domain;
  request.sender = "user@" + domain;
  request.helo = helo;
  request.receiver = "mx.example.org";
  request.timestamp = 1700000000;
  return check_host(zone, request);
}

// The zone every mechanism table shares.
FakeCheckHostQuestions shared_zone() {
  // Holds no TXT record: run_table() adds the one under test, and a second version record at
  // example.com would be a permerror. Some names matter for what they lack: v6only has no A
  // record, and forged is named by the PTR of client .6 but has address .99, so it can't confirm
  // that client. The name 1.2.3.4.in is what %{ir} makes of client 4.3.2.1.
  FakeCheckHostQuestions zone;
  zone.a("example.com", "192.0.2.10")
      .aaaa("example.com", "2001:db8::10")
      .a("other.example.net", "198.51.100.7")
      .a("other.example.net", "198.51.100.8")
      .aaaa("other.example.net", "2001:db8:1::7")
      .mx("example.com", "mx1.example.com")
      .mx("example.com", "mx2.example.com")
      .a("mx1.example.com", "192.0.2.20")
      .a("mx2.example.com", "192.0.2.21")
      .aaaa("mx2.example.com", "2001:db8::21")
      .mx("mx.example.net", "mail.example.net")
      .a("mail.example.net", "203.0.113.5")
      .exists("v6only.example.com")
      .aaaa("v6only.example.com", "2001:db8::99")
      .ptr("5.113.0.203.in-addr.arpa", "mail.example.net")
      .ptr("6.113.0.203.in-addr.arpa", "forged.example.net")
      .ptr("1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa",
           "host6.example.com")
      .aaaa("host6.example.com", "2001:db8::1")
      .a("forged.example.net", "192.0.2.99")
      .a("1.2.3.4.in.example.com", "127.0.0.2");
  return zone;
}

void run_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // A new zone for each row, since txt() appends and the records of earlier rows would pile up
    // at example.com.
    FakeCheckHostQuestions zone = shared_zone();
    zone.txt("example.com", c.record);
    SpfVerdict verdict = verdict_for(zone, c.ip);
    EXPECT_EQ(spf_result_name(verdict.result), spf_result_name(c.result))
        << c.what << ": " << c.record << " for " << c.ip << " (" << verdict.problem << ")";
  }
}

// RFC 7208 4.4 and 4.5: exactly one record that starts "v=spf1" and a
// space or the end, in any letter case.
TEST(CheckHostRecordSelection, OneVersionOneRecordOfTheDomain) {
  struct Selection {
    const char* what;
    std::vector<std::string> records;
    SpfResult result;
  };
  // The version is matched as a whole word: v=spf10 and v=spf2.0/pra do not count towards the
  // limit of one record, while V=SPF1 does. A bare version is a record without terms, hence
  // neutral rather than none. Non-ASCII bytes matter in the chosen record, not in a neighbouring
  // TXT.
  const Selection cases[] = {
      {"no TXT at all", {}, SpfResult::none},
      {"only other TXT", {"google-site-verification=abc"}, SpfResult::none},
      {"version without space", {"v=spf10 -all"}, SpfResult::none},
      {"bare version", {"v=spf1"}, SpfResult::neutral},
      {"any letter case", {"V=SpF1 -all"}, SpfResult::fail},
      {"one record among others", {"hello", "v=spf1 -all", "v=spf2.0/pra +all"}, SpfResult::fail},
      {"two records", {"v=spf1 -all", "v=spf1 +all"}, SpfResult::permerror},
      {"two records, one in upper case", {"v=spf1 -all", "V=SPF1 +all"}, SpfResult::permerror},
      {"non-ASCII in the record", {"v=spf1 a:\xc3\xa9.example.com -all"}, SpfResult::permerror},
      {"non-ASCII elsewhere", {"\x96", "v=spf1 -all"}, SpfResult::fail},
  };
  for (const Selection& c : cases) {
    FakeCheckHostQuestions zone;
    // With no records to add, this makes the name one that exists and holds nothing instead of one
    // that does not exist.
    zone.exists("example.com");
    for (const std::string& record : c.records) zone.txt("example.com", record);
    EXPECT_EQ(verdict_for(zone, "192.0.2.1").result, c.result) << c.what;
  }
}

// RFC 7208 4.3: names that are no domain give none without a question.
TEST(CheckHostInitialProcessing, NamesThatAreNoDomainGiveNone) {
  // In turn: a single label, an address literal, an empty label in the middle, no name at all, and
  // a first label of 64 characters, one more than DNS allows.
  const char* names[] = {"localhost", "[192.0.2.1]", "a..example.com", "",
                         "a123456789012345678901234567890123456789012345678901234567890123.com"};
  for (const char* name : names) {
    FakeCheckHostQuestions zone;
    EXPECT_EQ(verdict_for(zone, "192.0.2.1", name).result, SpfResult::none) << name;
    // A missing TXT record would give none too; the empty list shows that the name was turned down
    // before the lookup.
    EXPECT_TRUE(zone.asked.empty()) << name;
  }
  FakeCheckHostQuestions zone;
  EXPECT_EQ(verdict_for(zone, "not-an-address").result, SpfResult::permerror);
}

// The problem text carries words from the record, which the domain's owner chooses. Carriage
// return and line feed each become a question mark, so the quoted term can't start a new line
// where the text is printed. The term runs up to the next space, which is why the part after the
// line break is quoted with it.
TEST(CheckHostSyntax, AProblemQuotesTheTermWithoutControlCharacters) {
  FakeCheckHostQuestions zone;
  zone.txt("example.com", "v=spf1 a:example.com\r\nX-Forged:yes -all");
  SpfVerdict verdict = verdict_for(zone, "192.0.2.1");
  EXPECT_EQ(verdict.result, SpfResult::permerror);
  EXPECT_EQ(verdict.problem, "bad term a:example.com??X-Forged:yes");
}

// RFC 7208 4.6 and 12: the whole record is read before anything is
// evaluated; one bad term anywhere is permerror.
TEST(CheckHostSyntax, EveryTermIsCheckedBeforeEvaluation) {
  // In the first row +all would match at once, yet the unknown term behind it still gives
  // permerror. In the row for a numeric top label the client has the very address written, so a
  // lenient reading would give pass. The last rows show what has to stay legal. There
  // other.example-net passes the syntax check but is not in the zone, so -all decides and the
  // result is fail, not permerror.
  run_table({
      {"error after a match", "v=spf1 +all foo:bar", "192.0.2.1", SpfResult::permerror},
      {"unknown mechanism", "v=spf1 frobnicate -all", "192.0.2.1", SpfResult::permerror},
      {"all with argument", "v=spf1 all:x", "192.0.2.1", SpfResult::permerror},
      {"all with prefix", "v=spf1 all/8", "192.0.2.1", SpfResult::permerror},
      {"ip4 without colon", "v=spf1 ip4 -all", "192.0.2.1", SpfResult::permerror},
      {"ip4 prefix 33", "v=spf1 ip4:192.0.2.0/33", "192.0.2.1", SpfResult::permerror},
      {"ip4 prefix with zero", "v=spf1 ip4:192.0.2.1/032", "192.0.2.1", SpfResult::permerror},
      {"ip4 with port", "v=spf1 ip4:192.0.2.1:25", "192.0.2.1", SpfResult::permerror},
      {"ip4 dual prefix", "v=spf1 ip4:192.0.2.1/32//128", "192.0.2.1", SpfResult::permerror},
      {"ip6 prefix 129", "v=spf1 ip6:2001:db8::/129", "192.0.2.1", SpfResult::permerror},
      {"ip6 with IPv4 text", "v=spf1 ip6:192.0.2.1", "192.0.2.1", SpfResult::permerror},
      {"a with bad prefix", "v=spf1 a/33", "192.0.2.1", SpfResult::permerror},
      {"a with bad v6 prefix", "v=spf1 a//129", "192.0.2.1", SpfResult::permerror},
      {"a with numeric top label", "v=spf1 a:192.0.2.10", "192.0.2.10", SpfResult::permerror},
      {"a with single label", "v=spf1 a:com", "192.0.2.1", SpfResult::permerror},
      {"a with single label and dot", "v=spf1 a:com.", "192.0.2.1", SpfResult::permerror},
      {"a with empty domain", "v=spf1 a:", "192.0.2.1", SpfResult::permerror},
      {"ptr with prefix", "v=spf1 ptr/24", "192.0.2.1", SpfResult::permerror},
      {"include without domain", "v=spf1 include", "192.0.2.1", SpfResult::permerror},
      {"exists without domain", "v=spf1 exists", "192.0.2.1", SpfResult::permerror},
      {"exists with prefix", "v=spf1 exists:other.example.net/24", "192.0.2.1",
       SpfResult::permerror},
      {"control character", "v=spf1 a:example.com\rptr -all", "192.0.2.1", SpfResult::permerror},
      {"redirect as mechanism", "v=spf1 redirect:example.net", "192.0.2.1", SpfResult::permerror},
      {"redirect twice", "v=spf1 redirect=a.example.net redirect=b.example.net", "192.0.2.1",
       SpfResult::permerror},
      {"exp twice", "v=spf1 -all exp=a.example.net exp=b.example.net", "192.0.2.1",
       SpfResult::permerror},
      {"exp without domain", "v=spf1 -all exp=", "192.0.2.1", SpfResult::permerror},
      {"modifier without name", "v=spf1 =value -all", "192.0.2.1", SpfResult::permerror},
      {"modifier name with bad character", "v=spf1 a!b=c -all", "192.0.2.1", SpfResult::permerror},
      {"unknown modifier with bad macro", "v=spf1 -all foo=%x", "192.0.2.1", SpfResult::permerror},
      {"unknown modifier is ignored", "v=spf1 moo.cow-far_out=man:dog/cat ip4:192.0.2.1 -all",
       "192.0.2.1", SpfResult::pass},
      {"obsolete default is an unknown modifier", "v=spf1 default=deny", "192.0.2.1",
       SpfResult::neutral},
      {"runs of spaces and a trailing one", "v=spf1  ip4:192.0.2.1   -all ", "192.0.2.1",
       SpfResult::pass},
      {"names in any letter case", "v=spf1 IP4:192.0.2.1 -ALL", "192.0.2.1", SpfResult::pass},
      {"dash in the top label", "v=spf1 a:other.example-net -all", "192.0.2.1", SpfResult::fail},
      {"one trailing dot", "v=spf1 a:other.example.net. -all", "198.51.100.7", SpfResult::pass},
  });
}

// RFC 7208 4.6.2 and 5: qualifiers, left to right, the first match decides;
// nothing matched is neutral.
TEST(CheckHostMechanisms, QualifiersAndTheFirstMatch) {
  // The fail rows put a +all behind the term that decides, so an evaluation that went on to the
  // last match would give pass. The row without a match has no all term, which leaves neutral.
  run_table({
      {"pass", "v=spf1 +ip4:192.0.2.0/24 -all", "192.0.2.1", SpfResult::pass},
      {"default qualifier", "v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.1", SpfResult::pass},
      {"fail", "v=spf1 -ip4:192.0.2.0/24 +all", "192.0.2.1", SpfResult::fail},
      {"softfail", "v=spf1 ~all", "192.0.2.1", SpfResult::softfail},
      {"neutral", "v=spf1 ?all", "192.0.2.1", SpfResult::neutral},
      {"no match", "v=spf1 ip4:198.51.100.0/24", "192.0.2.1", SpfResult::neutral},
      {"all before a match", "v=spf1 -all +all", "192.0.2.1", SpfResult::fail},
  });
}

TEST(CheckHostMechanisms, AddressMechanismsOfBothFamilies) {
  // mx/30 around .20 covers .20 to .23, so .22 passes though no exchanger has it. In a//0 the zero
  // belongs to IPv6 and IPv4 keeps its full 32 bits, so .99 misses .10. A /0 still needs an
  // address to apply to: v6only has no A record, so the IPv4 client fails. For ip6 /33 the
  // deciding bit is the top one of the third group, set in 8000 and clear in 0. exists asks for an
  // A record even for an IPv6 client.
  run_table({
      {"a of the domain", "v=spf1 a -all", "192.0.2.10", SpfResult::pass},
      {"a misses", "v=spf1 a -all", "192.0.2.11", SpfResult::fail},
      {"a with prefix", "v=spf1 a/24 -all", "192.0.2.200", SpfResult::pass},
      {"a of another name, second address", "v=spf1 a:other.example.net -all", "198.51.100.8",
       SpfResult::pass},
      {"a of a missing name", "v=spf1 a:gone.example.net -all", "192.0.2.1", SpfResult::fail},
      {"a/0 matches any IPv4", "v=spf1 a:other.example.net/0 -all", "203.0.113.77",
       SpfResult::pass},
      {"a IPv6 client asks AAAA", "v=spf1 a -all", "2001:db8::10", SpfResult::pass},
      {"a dual prefix, IPv6 part", "v=spf1 a/32//64 -all", "2001:db8::ffff:1", SpfResult::pass},
      {"a dual prefix, IPv4 part", "v=spf1 a/24//128 -all", "192.0.2.99", SpfResult::pass},
      {"a v6 prefix does not widen IPv4", "v=spf1 a//0 -all", "192.0.2.99", SpfResult::fail},
      {"a of a name with only AAAA, IPv4 client", "v=spf1 a:v6only.example.com/0 -all",
       "192.0.2.1", SpfResult::fail},
      {"mapped client is IPv4", "v=spf1 a -all", "::ffff:192.0.2.10", SpfResult::pass},
      {"mapped client and //0", "v=spf1 a:example.com//0 -all", "::ffff:192.0.2.99",
       SpfResult::fail},
      {"mx of the domain", "v=spf1 mx -all", "192.0.2.21", SpfResult::pass},
      {"mx of another name", "v=spf1 mx:mx.example.net -all", "203.0.113.5", SpfResult::pass},
      {"mx with prefix", "v=spf1 mx/30 -all", "192.0.2.22", SpfResult::pass},
      {"mx IPv6", "v=spf1 mx -all", "2001:db8::21", SpfResult::pass},
      {"mx misses", "v=spf1 mx -all", "192.0.2.10", SpfResult::fail},
      {"ip4 single address", "v=spf1 ip4:192.0.2.1 -all", "192.0.2.1", SpfResult::pass},
      {"ip4 /0", "v=spf1 ip4:0.0.0.0/0 -all", "203.0.113.1", SpfResult::pass},
      {"ip4 against IPv6 client", "v=spf1 ip4:0.0.0.0/0 -all", "2001:db8::1", SpfResult::fail},
      {"ip4 against mapped client", "v=spf1 ip4:192.0.2.1 -all", "::ffff:192.0.2.1",
       SpfResult::pass},
      {"ip6 network", "v=spf1 ip6:2001:db8::/32 -all", "2001:db8:ffff::1", SpfResult::pass},
      {"ip6 /33 edge", "v=spf1 ip6:cafe:babe:8000::/33 -all", "cafe:babe:8000::1",
       SpfResult::pass},
      {"ip6 /33 other half", "v=spf1 ip6:cafe:babe:8000::/33 -all", "cafe:babe::1",
       SpfResult::fail},
      {"ip6 against IPv4 client", "v=spf1 ip6:::/0 -all", "192.0.2.1", SpfResult::fail},
      {"exists found", "v=spf1 exists:%{ir}.in.example.com -all", "4.3.2.1", SpfResult::pass},
      {"exists asks A for an IPv6 client", "v=spf1 exists:other.example.net -all",
       "2001:db8::5", SpfResult::pass},
      {"exists of a name with only AAAA", "v=spf1 exists:v6only.example.com -all", "192.0.2.1",
       SpfResult::fail},
  });
}

// RFC 7208 5.5: the client's names confirmed by their own addresses.
TEST(CheckHostMechanisms, PtrNamesConfirmedByTheirAddresses) {
  // Two conditions must hold: a PTR name needs the client among its own addresses, and it must be
  // the target or lie under it label by label. mail.example.net ends in the letters ample.net, but
  // not at a dot, so that row fails. Without an argument the target is the domain being checked,
  // here example.com for host6.example.com.
  run_table({
      {"confirmed name under the target", "v=spf1 ptr:example.net -all", "203.0.113.5",
       SpfResult::pass},
      {"target in another letter case", "v=spf1 ptr:EXAMPLE.net -all", "203.0.113.5",
       SpfResult::pass},
      {"a label is no suffix", "v=spf1 ptr:ample.net -all", "203.0.113.5", SpfResult::fail},
      {"name not confirmed", "v=spf1 ptr:example.net -all", "203.0.113.6", SpfResult::fail},
      {"no PTR record", "v=spf1 ptr -all", "192.0.2.1", SpfResult::fail},
      {"IPv6 client, current domain", "v=spf1 ptr -all", "2001:db8::1", SpfResult::pass},
  });
}

// RFC 7208 5.2 and 6.1: include matches on pass only; redirect stands in
// when nothing matched.
TEST(CheckHostIncludeAndRedirect, ResultsOfTheOtherRecord) {
  struct Nested {
    const char* what;
    const char* record;
    const char* other;  // the record of other.example.org; "" for none
    SpfResult result;
  };
  // A pass inside an include matches and takes the outer qualifier, so -include of a pass is a
  // fail; fail, softfail and neutral go on to the next term. None and permerror become permerror,
  // and temperror stays temperror. A redirect takes over the other record's result, except that
  // none becomes permerror. An all term matches whatever the client, so a redirect beside it is
  // not used.
  const Nested cases[] = {
      {"include pass matches", "v=spf1 include:other.example.org -all", "v=spf1 +all",
       SpfResult::pass},
      {"include fail does not match", "v=spf1 include:other.example.org ~all", "v=spf1 -all",
       SpfResult::softfail},
      {"include softfail does not match", "v=spf1 include:other.example.org -all", "v=spf1 ~all",
       SpfResult::fail},
      {"include neutral does not match", "v=spf1 include:other.example.org -all", "v=spf1 ?all",
       SpfResult::fail},
      {"include of none", "v=spf1 include:other.example.org -all", "", SpfResult::permerror},
      {"include of permerror", "v=spf1 include:other.example.org +all", "v=spf1 bad",
       SpfResult::permerror},
      {"include of temperror", "v=spf1 include:timeout.example.org +all", "",
       SpfResult::temperror},
      {"include qualifier", "v=spf1 -include:other.example.org +all", "v=spf1 +all",
       SpfResult::fail},
      {"redirect when nothing matched", "v=spf1 ip4:198.51.100.1 redirect=other.example.org",
       "v=spf1 -all", SpfResult::fail},
      {"redirect after a match is not used", "v=spf1 ip4:192.0.2.1 redirect=other.example.org",
       "v=spf1 -all", SpfResult::pass},
      {"all wins over redirect", "v=spf1 ?all redirect=other.example.org", "v=spf1 -all",
       SpfResult::neutral},
      {"redirect to none", "v=spf1 redirect=other.example.org", "", SpfResult::permerror},
      {"redirect target's own macros use its domain", "v=spf1 redirect=other.example.org",
       "v=spf1 a:%{d} -all", SpfResult::fail},
  };
  for (const Nested& c : cases) {
    FakeCheckHostQuestions zone;
    // other.example.org exists in each row, so an empty entry means a name without a policy, not a
    // missing name.
    zone.txt("example.com", c.record).timeout("timeout.example.org").exists("other.example.org");
    if (*c.other) zone.txt("other.example.org", c.other);
    SpfVerdict verdict = verdict_for(zone, "192.0.2.1");
    EXPECT_EQ(spf_result_name(verdict.result), spf_result_name(c.result))
        << c.what << " (" << verdict.problem << ")";
  }
}

// The include ends in fail, which is no match, so the redirect is followed. The verdict then names
// the term that matched and the domain whose record holds it, not the redirect term or the domain
// first asked about.
TEST(CheckHostIncludeAndRedirect, TheDecidingTermAndDomain) {
  FakeCheckHostQuestions zone;
  zone.txt("example.com", "v=spf1 include:other.example.org redirect=third.example.org")
      .txt("other.example.org", "v=spf1 -all")
      .txt("third.example.org", "v=spf1 ip4:192.0.2.0/24 -all");
  SpfVerdict verdict = verdict_for(zone, "192.0.2.1");
  EXPECT_EQ(verdict.result, SpfResult::pass);
  EXPECT_EQ(verdict.mechanism, "ip4:192.0.2.0/24");
  EXPECT_EQ(verdict.domain, "third.example.org");
}

// RFC 7208 6.2: the explanation of a fail, from the record that failed;
// trouble with it never changes the result.
TEST(CheckHostExplanation, OnlyTheFailingRecordExplains) {
  // An empty explanation means that none may be given; text with a macro stands for its expansion,
  // filled in below.
  struct Explained {
    const char* what;
    const char* record;
    const char* explanation;
  };
  // The include row fails by the outer -all, and that record has no exp, so the inner one must
  // stay silent. In the redirect row both records have an exp and the one of the redirect's target
  // wins. Two TXT records are as useless as none, since nothing tells which to use.
  const Explained cases[] = {
      {"macros and URL escaping", "v=spf1 -all exp=why.example.com",
       "%{i} may not send for %{d}; see http://example.com/?s=%{S}"},
      {"an include's exp is not used", "v=spf1 include:inc.example.com -all", ""},
      {"redirect brings its own", "v=spf1 redirect=red.example.com exp=why.example.com",
       "redirected"},
      {"exp name without TXT", "v=spf1 -all exp=none.example.com", ""},
      {"exp name with two TXT", "v=spf1 -all exp=two.example.com", ""},
      {"exp text with bad macro", "v=spf1 -all exp=bad.example.com", ""},
      {"exp name times out", "v=spf1 -all exp=timeout.example.com", ""},
      {"not for softfail", "v=spf1 ~all exp=why.example.com", ""},
  };
  for (const Explained& c : cases) {
    FakeCheckHostQuestions zone;
    // Where no explanation is wanted, why.example.com holds the word unused, so text taken from it
    // by mistake would show in the comparison.
    zone.txt("example.com", c.record)
        .txt("why.example.com", c.explanation == std::string("")
                                    ? "unused"
                                    : "%{i} may not send for %{d}; see http://example.com/?s=%{S}")
        .txt("inc.example.com", "v=spf1 -all exp=why.example.com")
        .txt("red.example.com", "v=spf1 -all exp=red-why.example.com")
        .txt("red-why.example.com", "redirected")
        .exists("none.example.com")
        .txt("two.example.com", "one")
        .txt("two.example.com", "two")
        .txt("bad.example.com", "broken %{x}")
        .timeout("timeout.example.com");
    SpfVerdict verdict = verdict_for(zone, "192.0.2.1");
    std::string wanted = c.explanation;
    // The capital in %{S} asks for URL escaping, which turns the @ of the sender into %40; the
    // lower-case macros stay as they are.
    if (wanted.find("%{") != std::string::npos) {
      wanted = "192.0.2.1 may not send for example.com; see http://example.com/?s=user%40example.com";
    }
    EXPECT_EQ(verdict.explanation, wanted) << c.what;
    EXPECT_NE(verdict.result, SpfResult::permerror) << c.what;
  }
}

// RFC 7208 4.6.4: the bounds that a hostile zone meets.
TEST(CheckHostLimits, TenDnsTermsInTheWholeEvaluation) {
  // The first terms - 1 names miss and the last one holds the client. With ten terms the last is
  // the tenth and passes; with eleven it comes one too late, and the result is permerror.
  for (int terms : {10, 11}) {
    FakeCheckHostQuestions zone;
    std::string record = "v=spf1";
    for (int i = 0; i < terms - 1; ++i) record += " a:host" + std::to_string(i) + ".example.com";
    record += " a:last.example.com -all";
    zone.txt("example.com", record).a("last.example.com", "192.0.2.1");
    // The names that miss need an address too: empty answers would meet the smaller limit on void
    // lookups before the count of terms matters.
    for (int i = 0; i < terms - 1; ++i) zone.a("host" + std::to_string(i) + ".example.com", "198.51.100.1");
    EXPECT_EQ(verdict_for(zone, "192.0.2.1").result,
              terms == 10 ? SpfResult::pass : SpfResult::permerror)
        << terms;
  }
}

TEST(CheckHostLimits, IncludeAndRedirectLoopsEndByTheCount) {
  // Each include costs one of the ten terms, so the two records call each other until the count
  // runs out. One question for the first record and at most ten for the terms make eleven; the
  // limit of twelve leaves one to spare.
  FakeCheckHostQuestions zone;
  zone.txt("example.com", "v=spf1 include:loop.example.com -all")
      .txt("loop.example.com", "v=spf1 include:example.com -all");
  EXPECT_EQ(verdict_for(zone, "192.0.2.1").result, SpfResult::permerror);
  EXPECT_LE(zone.asked.size(), 12u);

  FakeCheckHostQuestions redirects;
  // %{d} is the domain being checked, so this record redirects to itself.
  redirects.txt("example.com", "v=spf1 redirect=%{d}");
  EXPECT_EQ(verdict_for(redirects, "192.0.2.1").result, SpfResult::permerror);
  EXPECT_LE(redirects.asked.size(), 12u);
}

// The exchangers of one mx term have a bound of their own, apart from the count of terms. The last
// exchanger alone has the client's address: as the tenth it passes, while eleven exchangers are a
// permerror.
TEST(CheckHostLimits, TenMailExchangersAtMost) {
  for (int exchangers : {10, 11}) {
    FakeCheckHostQuestions zone;
    zone.txt("example.com", "v=spf1 mx -all");
    for (int i = 0; i < exchangers; ++i) {
      std::string name = "mx" + std::to_string(i) + ".example.com";
      zone.mx("example.com", name).a(name, i + 1 == exchangers ? "192.0.2.1" : "198.51.100.1");
    }
    EXPECT_EQ(verdict_for(zone, "192.0.2.1").result,
              exchangers == 10 ? SpfResult::pass : SpfResult::permerror)
        << exchangers;
  }
}

// Unlike too many exchangers, too many PTR names are no error. The client's address belongs to
// h15, the sixteenth name, so the match is not seen and -all gives fail. This relies on the names
// being tried in the order they were added.
TEST(CheckHostLimits, TenPtrNamesAreLookedAtAndTheRestIgnored) {
  FakeCheckHostQuestions zone;
  zone.txt("example.com", "v=spf1 ptr -all");
  for (int i = 0; i < 20; ++i) {
    std::string name = "h" + std::to_string(i) + ".example.com";
    zone.ptr("1.2.0.192.in-addr.arpa", name).a(name, i == 15 ? "192.0.2.1" : "198.51.100.1");
  }
  EXPECT_EQ(verdict_for(zone, "192.0.2.1").result, SpfResult::fail);
  std::size_t address_questions = 0;
  // The letter a with its space leaves out aaaa questions; each true comparison adds one.
  for (const std::string& question : zone.asked) address_questions += question.rfind("a ", 0) == 0;
  EXPECT_EQ(address_questions, 10u);
}

// A lookup is void whether the name is missing or exists without the data: void0 is of the second
// kind, the others of the first. Two are let through and ?all gives neutral; the third is
// permerror.
TEST(CheckHostLimits, MoreThanTwoVoidLookupsIsPermerror) {
  for (int voids : {2, 3}) {
    FakeCheckHostQuestions zone;
    std::string record = "v=spf1";
    for (int i = 0; i < voids; ++i) record += " a:void" + std::to_string(i) + ".example.com";
    zone.txt("example.com", record + " ?all").exists("void0.example.com");
    EXPECT_EQ(verdict_for(zone, "192.0.2.1").result,
              voids == 2 ? SpfResult::neutral : SpfResult::permerror)
        << voids;
  }
}

// RFC 7208 2.6.6 and 5: a DNS failure is temperror; the ptr mechanism and
// the explanation pass over failures instead.
TEST(CheckHostDnsErrors, TimeOutsAndFailingServers) {
  struct Failure {
    const char* what;
    const char* record;
    SpfResult result;
  };
  // The exchanger row gets a good MX answer and fails one step later, on the address of the host
  // it names. The ptr row has the same failing host behind the client's PTR record, but there the
  // name is skipped and -all decides.
  const Failure cases[] = {
      {"a of a failing name", "v=spf1 a:timeout.example.net -all", SpfResult::temperror},
      {"mx of a failing name", "v=spf1 mx:timeout.example.net -all", SpfResult::temperror},
      {"exists of a failing name", "v=spf1 exists:timeout.example.net -all", SpfResult::temperror},
      {"exchanger that fails", "v=spf1 mx:badmx.example.net -all", SpfResult::temperror},
      {"ptr name that fails is passed over", "v=spf1 ptr:example.net -all", SpfResult::fail},
      {"after a match nothing more is asked", "v=spf1 +all a:timeout.example.net",
       SpfResult::pass},
  };
  for (const Failure& c : cases) {
    FakeCheckHostQuestions zone;
    zone.txt("example.com", c.record)
        .timeout("timeout.example.net")
        .mx("badmx.example.net", "timeout.example.net")
        .ptr("1.2.0.192.in-addr.arpa", "timeout.example.net");
    EXPECT_EQ(verdict_for(zone, "192.0.2.1").result, c.result) << c.what;
  }
  // Here the record itself can't be fetched. A time-out must not be taken for none, which would
  // say that the domain has no policy.
  FakeCheckHostQuestions silent;
  silent.timeout("example.com");
  EXPECT_EQ(verdict_for(silent, "192.0.2.1").result, SpfResult::temperror);
}

// RFC 7208 5 and 7.3 for IPv6 clients: AAAA for a and mx, ip6 networks,
// IPv4-mapped addresses as IPv4, nibbles and "ip6" in the macros, the
// ip6.arpa tree for ptr.
TEST(CheckHostIpv6, ClientsOfTheOtherFamily) {
  // The second prefix is the one for IPv6: //64 lets ::ffff match ::7 in the same /64, while a
  // single /0 is about IPv4 and leaves IPv6 at 128 bits. A mapped client counts as IPv4, so it
  // misses even an ip6 network that contains its mapped form. The nibbles row fails because the
  // zone has no such name.
  run_table({
      {"a asks AAAA", "v=spf1 a:other.example.net -all", "2001:db8:1::7", SpfResult::pass},
      {"a /64 of AAAA", "v=spf1 a:other.example.net//64 -all", "2001:db8:1::ffff",
       SpfResult::pass},
      {"a /64 misses another /64", "v=spf1 a:other.example.net//64 -all", "2001:db8:2::7",
       SpfResult::fail},
      {"IPv4 prefix does not serve IPv6", "v=spf1 a:other.example.net/0 -all", "2001:db8:9::1",
       SpfResult::fail},
      {"mx asks AAAA of exchangers", "v=spf1 mx -all", "2001:db8::21", SpfResult::pass},
      {"ip6 in any letter case", "v=spf1 ip6:2001:DB8::/32 -all", "2001:db8::5", SpfResult::pass},
      {"ip6 single address", "v=spf1 ip6:2001:db8::5 -all", "2001:db8::5", SpfResult::pass},
      {"ip6 with trailing quad", "v=spf1 ip6:::ffff:192.0.2.1 -all", "192.0.2.1", SpfResult::fail},
      {"mapped client meets ip4", "v=spf1 ip4:192.0.2.0/24 -all", "::FFFF:192.0.2.77",
       SpfResult::pass},
      {"mapped client does not meet ip6", "v=spf1 ip6:::ffff:0:0/96 -all", "::ffff:192.0.2.77",
       SpfResult::fail},
      {"exists with nibbles", "v=spf1 exists:%{ir}.%{v}.in.example.com -all", "2001:db8::1",
       SpfResult::fail},
      {"ptr in ip6.arpa", "v=spf1 ptr:example.com -all", "2001:db8::1", SpfResult::pass},
  });
  // The table can't tell a wrong name from a missing one, so the same record is run again for its
  // question. -all asks nothing, which leaves the exists question as the last.
  FakeCheckHostQuestions zone = shared_zone();
  zone.txt("example.com", "v=spf1 exists:%{ir}.%{v}.in.example.com -all");
  verdict_for(zone, "2001:db8::1");
  EXPECT_EQ(zone.asked.back(),
            "a 1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.in.example.com");
}

// RFC 7208 7.3: %{h} is the HELO name as given.
TEST(CheckHostMacros, TheHeloNameInADomainSpec) {
  // One zone serves both calls and just the HELO name changes. other.example.net has no records
  // here, so -all decides.
  FakeCheckHostQuestions zone;
  zone.txt("example.com", "v=spf1 a:%{h} -all").a("mail.example.net", "192.0.2.1");
  EXPECT_EQ(verdict_for(zone, "192.0.2.1", "example.com", "mail.example.net").result,
            SpfResult::pass);
  EXPECT_EQ(verdict_for(zone, "192.0.2.1", "example.com", "other.example.net").result,
            SpfResult::fail);
}

// RFC 7208 7: every macro letter, the transformers and the escapes.
TEST(CheckHostMacros, EveryLetterTransformerAndEscape) {
  // Filled in by hand, so the expansion is tested without DNS questions. local_part and
  // sender_domain are set apart from sender and have to be kept in step with it.
  MacroValues values;
  values.client = *netutil::parse_ip("192.0.2.3");
  values.sender = "strong-bad@email.example.com";
  values.local_part = "strong-bad";
  values.sender_domain = "email.example.com";
  values.domain = "email.example.com";
  values.helo = "mx.example.org";
  values.receiver = "checker.example.net";
  values.timestamp = 1234567890;
  // %{p} gets its name from a function, not a stored string. It returns the HELO name here, so
  // %{h}.%{p} gives the same host twice.
  values.validated_name = [] { return std::string("mx.example.org"); };
  // A macro is split, reversed if asked, and then cut to its rightmost parts. %{d2r} turns
  // email.example.com into com.example.email and keeps example.email. %{l1r-} splits strong-bad at
  // the dash, reverses it to bad, strong and keeps strong. The parts are joined with dots, so
  // %{l-} gives strong.bad. A count above the number of parts keeps them all, but zero is an
  // error.
  struct Expansion {
    const char* macro;
    const char* expanded;  // "" for a syntax error
    // The letters c, r and t and a plain space are allowed in an explanation alone, so rows that
    // use them without naming the place expect an error.
    MacroPlace place = MacroPlace::domain_spec;
  };
  // The examples of RFC 7208 7.4 first.
  const Expansion cases[] = {
      {"%{s}", "strong-bad@email.example.com"},
      {"%{o}", "email.example.com"},
      {"%{d}", "email.example.com"},
      {"%{d4}", "email.example.com"},
      {"%{d3}", "email.example.com"},
      {"%{d2}", "example.com"},
      {"%{d1}", "com"},
      {"%{dr}", "com.example.email"},
      {"%{d2r}", "example.email"},
      {"%{l}", "strong-bad"},
      {"%{l-}", "strong.bad"},
      {"%{lr}", "strong-bad"},
      {"%{lr-}", "bad.strong"},
      {"%{l1r-}", "strong"},
      {"%{ir}.%{v}._spf.%{d2}", "3.2.0.192.in-addr._spf.example.com"},
      {"%{lr-}.lp._spf.%{d2}", "bad.strong.lp._spf.example.com"},
      {"%{lr-}.lp.%{ir}.%{v}._spf.%{d2}", "bad.strong.lp.3.2.0.192.in-addr._spf.example.com"},
      {"%{ir}.%{v}.%{l1r-}.lp._spf.%{d2}", "3.2.0.192.in-addr.strong.lp._spf.example.com"},
      {"%{d2}.trusted-domains.example.net", "example.com.trusted-domains.example.net"},
      {"%{h}.%{p}", "mx.example.org.mx.example.org"},
      {"%{d999}", "email.example.com"},
      {"%{S}", "strong-bad%40email.example.com"},
      {"%%%_%-", "% %20", MacroPlace::explanation},
      {"%{c} %{r} %{t}", "192.0.2.3 checker.example.net 1234567890", MacroPlace::explanation},
      {"%{c}", ""},
      {"%{r}", ""},
      {"%{t}", ""},
      {"%{d0}", ""},
      {"%{x}", ""},
      {"%{d", ""},
      {"%", ""},
      {"%a", ""},
      {"a b", ""},
      {"%{d}}", "email.example.com}"},
  };
  for (const Expansion& c : cases) {
    auto expanded = expand_macro_string(c.macro, c.place, values);
    if (std::string(c.expanded).empty()) {
      EXPECT_FALSE(expanded) << c.macro;
      // The syntax check and the expansion have to agree: records are checked before evaluation,
      // so a term that can't be expanded must be caught there.
      EXPECT_FALSE(is_macro_string(c.macro, c.place)) << c.macro;
    } else {
      ASSERT_TRUE(expanded) << c.macro;
      EXPECT_EQ(*expanded, c.expanded) << c.macro;
    }
  }
}

// %{i} and %{c} show the same client in two forms, dotted nibbles and the usual short text.
// Reversed, cb01 comes out first as 1.0.b.c, and the zeros that :: leaves out are written in full.
TEST(CheckHostMacros, Ipv6ClientsInNibblesAndTheirOwnVersion) {
  MacroValues values;
  values.client = *netutil::parse_ip("2001:db8::cb01");
  auto expanded = expand_macro_string("%{ir}.%{v}._spf.%{c}", MacroPlace::explanation, values);
  ASSERT_TRUE(expanded);
  EXPECT_EQ(*expanded,
            "1.0.b.c.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6._spf.2001:db8::cb01");
}

TEST(CheckHostMacros, ExpandedNamesAreCutFromTheLeft) {
  std::string long_name;
  for (int i = 0; i < 30; ++i) long_name += "label" + std::to_string(i) + ".";
  long_name += "example.com";
  std::string cut = truncate_domain(long_name);
  EXPECT_LE(cut.size(), 253u);
  EXPECT_EQ(cut.substr(cut.size() - 11), "example.com");
  EXPECT_EQ(cut.front(), 'l') << "whole labels are dropped";
}

TEST(CheckHostMacros, ExpansionsOfAHugeSenderStayBounded) {
  MacroValues values;
  values.client = *netutil::parse_ip("192.0.2.3");
  values.sender = std::string(100000, 'a') + "@example.com";
  std::string many;
  // The sender is 100,012 characters, so a single %{S} is already past the 16 KiB bound; 500 of
  // them would come to about 50 million.
  for (int i = 0; i < 500; ++i) many += "%{S}";
  EXPECT_FALSE(expand_macro_string(many, MacroPlace::explanation, values));
  std::string dotted;
  for (int i = 0; i < 200000; ++i) dotted += "a.";
  // The cut lands on exactly 253: example.com takes 11 characters and 121 labels of two characters
  // take 242.
  EXPECT_EQ(truncate_domain(dotted + "example.com").size(), 253u);

  FakeCheckHostQuestions zone;
  zone.txt("example.com", "v=spf1 -all exp=why.example.com").txt("why.example.com", many);
  CheckHostRequest request;
  request.ip = "192.0.2.3";
  request.domain = "example.com";
  request.sender = values.sender;
  SpfVerdict verdict = check_host(zone, request);
  EXPECT_EQ(verdict.result, SpfResult::fail);
  EXPECT_EQ(verdict.explanation, "") << "an explanation past the bound is none";
}

// An IPv6 %{i} is 63 characters: 260 of them expand to 16,380, under the
// 16 KiB bound, 261 to 16,443, past it. A domain-spec is cut from the left
// to 253 characters either way (RFC 7208 7.3), as the syntax check that
// let it through promised; an explanation is refused past the bound, and
// a literal at its start counts towards it.
TEST(CheckHostMacros, TheExpansionBoundAppliesWhereTheCheckSaysIt) {
  MacroValues values;
  values.client = *netutil::parse_ip("2001:db8::cb01");
  const std::string nibbles = netutil::dotted_nibbles(values.client);
  // 32 nibbles and 31 dots; the sums below depend on it.
  ASSERT_EQ(nibbles.size(), 63u);
  // The counts lie on both sides of the bound, with one far past it. whole is the expansion with
  // no bound, kept as the reference.
  for (int count : {259, 260, 261, 262, 1000}) {
    std::string spec;
    std::string whole;
    for (int i = 0; i < count; ++i) {
      spec += "%{i}";
      whole += nibbles;
    }
    spec += ".x.bomb";
    whole += ".x.bomb";
    ASSERT_TRUE(is_macro_string(spec, MacroPlace::domain_spec));
    auto expanded = expand_macro_string(spec, MacroPlace::domain_spec, values);
    ASSERT_TRUE(expanded) << count;
    // The expansion may already be shortened, so just what is left after the cut is compared. The
    // .x.bomb at the end must survive it.
    EXPECT_EQ(truncate_domain(*expanded), truncate_domain(whole)) << count;
    // 7 is the length of .x.bomb, which may come on top of the 16,384 characters.
    EXPECT_LE(expanded->size(), 16u * 1024 + 7) << count;
  }
  // Four letters and 260 times 63 make 16,384, which is the bound itself and still allowed; the e
  // in front makes 16,385 and is refused.
  std::string at_the_bound = "abcd";
  for (int i = 0; i < 260; ++i) at_the_bound += "%{i}";
  auto exactly = expand_macro_string(at_the_bound, MacroPlace::explanation, values);
  ASSERT_TRUE(exactly);
  EXPECT_EQ(exactly->size(), 16u * 1024);
  EXPECT_FALSE(expand_macro_string("e" + at_the_bound, MacroPlace::explanation, values));
}

// The same record for clients of both families: the IPv6 client's longer
// expansion is cut like the other's, and both fail; the legacy bound made
// it a permerror for the IPv6 client alone.
TEST(CheckHostMacros, ARecordPastTheBoundFailsForBothFamilies) {
  // For the IPv6 client the macros give 16,443 characters, for the IPv4 client 261 times 9, or
  // 2,349. Both are over 253, so both names are cut, found missing in the zone and left to -all.
  std::string record = "v=spf1 exists:";
  for (int i = 0; i < 261; ++i) record += "%{i}";
  record += ".x.bomb -all";
  for (const char* ip : {"2001:db8::cb01", "192.0.2.3"}) {
    FakeCheckHostQuestions zone;
    zone.txt("example.com", record);
    SpfVerdict verdict = verdict_for(zone, ip);
    EXPECT_EQ(spf_result_name(verdict.result), spf_result_name(SpfResult::fail))
        << ip << " (" << verdict.problem << ")";
  }
}

TEST(CheckHostMacros, ThePMacroNamesAConfirmedHostOrUnknown) {
  FakeCheckHostQuestions zone;
  zone.txt("example.com", "v=spf1 -all exp=why.example.com")
      .txt("why.example.com", "from %{p}")
      .ptr("5.113.0.203.in-addr.arpa", "mail.example.net")
      .a("mail.example.net", "203.0.113.5");
  // The PTR name is used because its own address leads back to the client. Client .6 has no PTR
  // record, and the macro then gives unknown instead of spoiling the explanation.
  EXPECT_EQ(verdict_for(zone, "203.0.113.5").explanation, "from mail.example.net");
  EXPECT_EQ(verdict_for(zone, "203.0.113.6").explanation, "from unknown");
}

// An empty sender is checked by the HELO name, with postmaster before the @. A sender without a
// local part keeps its own domain but gets postmaster as well, which is seen through %{l}.
TEST(CheckHostMailFrom, HeloIdentityAndPostmaster) {
  CheckHostRequest helo = mail_from_request("192.0.2.1", "", "mx.example.org");
  EXPECT_EQ(helo.domain, "mx.example.org");
  EXPECT_EQ(helo.sender, "postmaster@mx.example.org");
  CheckHostRequest bare = mail_from_request("192.0.2.1", "@example.com", "mx.example.org");
  EXPECT_EQ(bare.domain, "example.com");
  FakeCheckHostQuestions zone;
  zone.txt("example.com", "v=spf1 -all exp=why.example.com").txt("why.example.com", "%{l}");
  bare.receiver = "mx";
  EXPECT_EQ(check_host(zone, bare).explanation, "postmaster");
}

}  // namespace
}  // namespace kalvora::spf
