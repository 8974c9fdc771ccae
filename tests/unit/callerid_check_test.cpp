// Caller-ID evaluation: one record text tested against an address (the
// outbound section, the four elements, the indirection bound), and the full
// verdict of eval_cid with its default and alternative records, its memo
// and policy_ring, against a scripted set of pooled questions.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "callerid/callerid_state.h"
#include "callerid/cid_check.h"
#include "callerid/cid_policy.h"
#include "support/zone_runner.h"
#include "component/dns_class_state.h"
#include "kalvora/dns_class.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora {
namespace {

using testing::FakeZone;
using testing::InstalledFakePlatform;
using testing::on_fresh_thread;
using testing::txt_questions;
using testing::with_zone;

// A record as the extraction returns it, around an outbound section.
std::string outbound(const std::string& elements) {
  // The namespace value has no quotes, because extraction removes them from the published text.
  // Elements passed in land inside both the out and the m tag. Cases that need another nesting,
  // such as an inbound section or a broken tag, spell out their whole record instead.
  return "<ep xmlns=http://ms.net/1><out><m>" + elements + "</m></out></ep>";
}

// One row of the table below. The label becomes part of the test's name, so googletest requires it
// to be unique within the table and made of letters, digits and underscores.
struct CheckCase {
  const char* label;
  std::string record;
  std::string ipnumber;
  bool allowed;
};

// Holds no state of its own; it ties the suite to CheckCase so that GetParam returns a row of the
// table.
class RecordCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RecordCheck, AllowsOnlyWhatTheOutboundSectionNames) {
  on_fresh_thread([] {
    // No element of these records needs a name server.
    InstalledFakePlatform machine;
    // GetParam is static in googletest, so this lambda can call it without capturing the test
    // object.
    const CheckCase& c = GetParam();
    EXPECT_EQ(callerid::check_cid(c.record, c.ipnumber, "example.com", ""), c.allowed);
    // Proves that the answer came from the text alone. A row with an mx or indirect element would
    // send a question and fail here; such cases belong in the zone-backed tests further down.
    EXPECT_TRUE(machine.sent.empty());
  });
}

INSTANTIATE_TEST_SUITE_P(
    Records, RecordCheck,
    ::testing::Values(
        CheckCase{"AddressListed", outbound("<a>192.0.2.1</a>"), "192.0.2.1", true},
        CheckCase{"AddressNotListed", outbound("<a>192.0.2.1</a>"), "192.0.2.2", false},
        CheckCase{"SecondAddress", outbound("<a>192.0.2.1</a><a>192.0.2.2</a>"), "192.0.2.2",
                  true},
        CheckCase{"InboundOnly",
                  "<ep xmlns=http://ms.net/1><in><m><a>192.0.2.1</a></m></in></ep>", "192.0.2.1",
                  false},
        CheckCase{"AfterTheOutboundSection",
                  "<ep><out><m><a>192.0.2.9</a></m></out><in><a>192.0.2.1</a></in></ep>",
                  "192.0.2.1", false},
        CheckCase{"NoOutboundSection", "<ep><m><a>192.0.2.1</a></m></ep>", "192.0.2.1", false},
        CheckCase{"UpperCaseTags", "<EP><OUT><M><A>192.0.2.1</A></M></OUT></EP>", "192.0.2.1",
                  true},
        CheckCase{"BlanksAroundTheAddress", outbound("<a>  192.0.2.1  </a>"), "192.0.2.1", true},
        CheckCase{"BlanksInTheTag", outbound("< a>192.0.2.1</a>"), "192.0.2.1", true},
        CheckCase{"CallersAddressIsNotTrimmed", outbound("<a>192.0.2.1</a>"), " 192.0.2.1",
                  false},
        // Only blanks are trimmed: a line feed or tab stays in the address.
        CheckCase{"LineFeedBeforeTheClosingTag", outbound("<a>192.0.2.1\n</a>"), "192.0.2.1",
                  false},
        CheckCase{"TabBeforeTheClosingTag", outbound("<a>192.0.2.1\t</a>"), "192.0.2.1", false},
        CheckCase{"CarriageReturnLineFeedIsRemoved", outbound("<a>192.0.2.1\r\n</a>"),
                  "192.0.2.1", true},
        CheckCase{"CarriageReturnLineFeedInsideATag", "<ep><o\r\nut><a>192.0.2.1</a></out></ep>",
                  "192.0.2.1", true},
        CheckCase{"LoneCarriageReturnStays", outbound("<a>192.0.2.1\r</a>"), "192.0.2.1", false},
        CheckCase{"RangeHoldsTheAddress", outbound("<r>192.0.2.0/24</r>"), "192.0.2.77", true},
        CheckCase{"RangeLacksTheAddress", outbound("<r>192.0.2.0/24</r>"), "192.0.3.77", false},
        CheckCase{"RangeBaseWithHostBits", outbound("<r>192.0.2.200/24</r>"), "192.0.2.77", true},
        CheckCase{"RangeWithoutPrefixIsOneAddress", outbound("<r>192.0.2.5</r>"), "192.0.2.5",
                  true},
        CheckCase{"RangeWithoutPrefixOnlyThatAddress", outbound("<r>192.0.2.5</r>"),
                  "192.0.2.6", false},
        CheckCase{"RangeUpToASecondSlash", outbound("<r>192.0.2.0/24/8</r>"), "192.0.2.77",
                  true},
        CheckCase{"PrefixZeroHoldsEveryAddress", outbound("<r>192.0.2.0/0</r>"), "203.0.113.9",
                  true},
        CheckCase{"PrefixNotANumber", outbound("<r>192.0.2.0/x</r>"), "192.0.2.77", false},
        CheckCase{"PrefixWithPlus", outbound("<r>192.0.2.0/+24</r>"), "192.0.2.77", false},
        CheckCase{"PrefixWithBlank", outbound("<r>192.0.2.0/ 24</r>"), "192.0.2.77", false},
        CheckCase{"PrefixEmpty", outbound("<r>192.0.2.0/</r>"), "192.0.2.77", false},
        CheckCase{"PrefixNegative", outbound("<r>192.0.2.0/-24</r>"), "192.0.2.77", false},
        CheckCase{"PrefixBeyond16Bits", outbound("<r>192.0.2.0/65560</r>"), "192.0.2.77", false},
        CheckCase{"PrefixAbove32IsTheBaseAlone", outbound("<r>192.0.2.77/33</r>"), "192.0.2.77",
                  true},
        CheckCase{"PrefixAtThe16BitLimit", outbound("<r>192.0.2.77/32767</r>"), "192.0.2.77",
                  true},
        CheckCase{"PrefixPastThe16BitLimit", outbound("<r>192.0.2.77/32768</r>"), "192.0.2.77",
                  false},
        CheckCase{"RangeBaseInvalid", outbound("<r>192.0.2/24</r>"), "192.0.2.77", false},
        CheckCase{"NoMailServers", outbound("<a>192.0.2.1</a><noMailServers/>"), "192.0.2.1",
                  false},
        CheckCase{"NoMailServersAnywhere", outbound("<a>192.0.2.1</a>") + " NOMAILSERVERS",
                  "192.0.2.1", false},
        CheckCase{"EmptyRecord", "", "192.0.2.1", false},
        // The piece after the last "<" is never examined.
        CheckCase{"NoClosingTags", "<ep><out><a>192.0.2.1", "192.0.2.1", false},
        CheckCase{"OneClosingTag", "<ep><out><a>192.0.2.1</a>", "192.0.2.1", true},
        CheckCase{"PieceWithoutClosingBracket", "<ep><out><a 192.0.2.1</a></out></ep>",
                  "192.0.2.1", false},
        CheckCase{"OtherTagsAreIgnored", outbound("<address>192.0.2.1</address>"), "192.0.2.1",
                  false}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

FakeZone mail_zone() {
  FakeZone zone;
  zone.mx("example.com", 10, "mx.example.com").a("mx.example.com", "192.0.2.25");
  zone.mx("other.example", 10, "mx.other.example").a("mx.other.example", "198.51.100.25");
  return zone;
}

struct MxCase {
  std::string elements;
  std::string ipnumber;
  bool allowed;
  // How many MX questions for example.com the whole check may send; address lookups of the
  // exchanger names are not part of this count.
  int mx_questions;
};

// Checks the cost of a record as well as its verdict: three mx elements cost three questions when
// none matches, but one when the first already allows, and none when a listed address comes before
// them.
TEST(MailExchangerElement, ComparesTheDomainsMailExchangerAddresses) {
  const MxCase cases[] = {
      {"<mx/>", "192.0.2.25", true, 1},
      {"<mx>", "192.0.2.25", true, 1},
      {"<MX/>", "192.0.2.25", true, 1},
      {"<mx/>", "192.0.2.26", false, 1},
      // Written with a blank, it is neither form.
      {"<mx />", "192.0.2.25", false, 0},
      // Every element asks afresh; none is examined once one allows.
      {"<mx/><mx/><mx/>", "192.0.2.26", false, 3},
      {"<mx/><mx/><mx/>", "192.0.2.25", true, 1},
      {"<a>192.0.2.25</a><mx/>", "192.0.2.25", true, 0},
  };
  for (const MxCase& c : cases) {
    SCOPED_TRACE(c.elements + " " + c.ipnumber);
    // A new zone per row starts its question count at zero; with a shared one the expected numbers
    // would add up from row to row.
    FakeZone zone = mail_zone();
    with_zone(zone, [&](auto&) {
      EXPECT_EQ(callerid::check_cid(outbound(c.elements), c.ipnumber, "example.com", ""),
                c.allowed);
      EXPECT_EQ(zone.asked("example.com", FakeZone::type_mx), c.mx_questions);
    });
  }
}

TEST(MailExchangerElement, DomainWithoutMailExchangersAllowsNothing) {
  FakeZone zone;
  with_zone(zone, [&](auto&) {
    EXPECT_FALSE(callerid::check_cid(outbound("<mx/>"), "192.0.2.25", "nomx.example", ""));
    // An empty address meets an empty exchanger list here. If a missing exchanger were compared as
    // empty text, the two would be equal and the check would allow; it must still deny.
    EXPECT_FALSE(callerid::check_cid(outbound("<mx/>"), "", "nomx.example", ""));
  });
}

// "_ep.chainN.example" refers to chain N + 1 and allows 192.0.2.N.
FakeZone chain_zone(int length) {
  FakeZone zone = mail_zone();
  // The last record names a chain entry that has no record. With a length of 12 the chain outlasts
  // the nine references that are followed, so a walk that ends at nine was stopped by the count
  // and not by running out of names.
  for (int n = 1; n <= length; ++n) {
    std::string next = "chain" + std::to_string(n + 1) + ".example";
    zone.txt("_ep.chain" + std::to_string(n) + ".example",
             {outbound("<indirect>" + next + "</indirect><a>192.0.2." + std::to_string(n) +
                       "</a>")});
  }
  return zone;
}

TEST(IndirectElement, FollowsNineReferencesPerTopLevelEvaluation) {
  for (int allowed_at : {1, 9}) {
    SCOPED_TRACE(allowed_at);
    FakeZone zone = chain_zone(12);
    with_zone(zone, [&](auto& machine) {
      DNSClass dns;
      std::string address = "192.0.2." + std::to_string(allowed_at);
      EXPECT_TRUE(dns.check_cid(outbound("<indirect>chain1.example</indirect>"), address,
                                "example.com", ""));
      // The first reference is followed before the record's own address
      // is looked at, so the chain is walked to the ninth record even
      // when the first one allows the address.
      EXPECT_EQ(txt_questions(machine), 9);
      EXPECT_EQ(zone.asked("_ep.chain9.example", FakeZone::type_txt), 1);
      EXPECT_EQ(zone.asked("_ep.chain10.example", FakeZone::type_txt), 0);
    });
  }
}

TEST(IndirectElement, TheTenthReferenceIsNotFetched) {
  FakeZone zone = chain_zone(12);
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    EXPECT_FALSE(dns.check_cid(outbound("<indirect>chain1.example</indirect>"), "192.0.2.10",
                               "example.com", ""));
    EXPECT_EQ(zone.asked("_ep.chain10.example", FakeZone::type_txt), 0);
    EXPECT_EQ(txt_questions(machine), 9);
    // The worker starts every fresh check from zero: the next one (another
    // key, so no memo answers it) walks the chain again.
    EXPECT_TRUE(dns.check_cid(outbound("<indirect>chain1.example</indirect>"), "192.0.2.9",
                              "example.com", ""));
    // Eighteen is two walks of nine: the second check asks for the same nine chain records again.
    // If the count were carried over from the first check, no reference would be followed and the
    // total would stay at nine.
    EXPECT_EQ(txt_questions(machine), 18);
  });
}

TEST(IndirectElement, RecordsReferringToThemselvesEndAtTheBound) {
  FakeZone zone;
  // The record holds nothing but a reference to itself, so only the bound can end the evaluation.
  zone.txt("_ep.loop.example", {outbound("<indirect>loop.example</indirect>")});
  with_zone(zone, [&](auto&) {
    // This test calls check_cid directly instead of through a DNSClass, so no worker starts the
    // count; it has to be set to zero by hand before the check.
    callerid::callerid_state().cid_indirection_count = 0;
    EXPECT_FALSE(callerid::check_cid(outbound("<indirect>loop.example</indirect>"), "192.0.2.1",
                                     "example.com", ""));
    // The same name is asked nine times: a repeated reference is not recognised as such, it just
    // uses up the count.
    EXPECT_EQ(zone.asked("_ep.loop.example", FakeZone::type_txt), 9);
  });
}

// The bound limits the total number of references, not the depth of nesting. Here nothing is
// nested, since the referenced name has no record, yet 9 of the 20 references are fetched and the
// other 11 are passed over.
TEST(IndirectElement, ReferencesSideBySideCountAgainstTheSameBound) {
  FakeZone zone;
  with_zone(zone, [&](auto&) {
    callerid::callerid_state().cid_indirection_count = 0;
    std::string many;
    for (int n = 0; n < 20; ++n) many += "<indirect>none.example</indirect>";
    EXPECT_FALSE(callerid::check_cid(outbound(many), "192.0.2.1", "example.com", ""));
    EXPECT_EQ(zone.asked("_ep.none.example", FakeZone::type_txt), 9);
    // The count stops exactly at the limit; the references passed over afterwards do not raise it
    // further.
    EXPECT_EQ(callerid::callerid_state().cid_indirection_count, callerid::cid_indirection_limit);
  });
}

TEST(IndirectElement, ReferencedRecordUsesTheTopLevelDomainsMailExchangers) {
  FakeZone zone = mail_zone();
  zone.txt("_ep.other.example", {outbound("<mx/>")});
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    const std::string record = outbound("<indirect>other.example</indirect>");
    EXPECT_TRUE(dns.check_cid(record, "192.0.2.25", "example.com", ""));
    EXPECT_FALSE(dns.check_cid(record, "198.51.100.25", "example.com", ""));
    EXPECT_EQ(zone.asked("other.example", FakeZone::type_mx), 0);
  });
}

// Covers how a reference becomes a query name: the "_ep." prefix is added only where it is not
// there yet, so "_ep.ref.example" and "REF.example" lead to one name.
TEST(IndirectElement, NameAlreadyUnderEpIsAskedAsWritten) {
  FakeZone zone;
  zone.txt("_ep.ref.example", {outbound("<a>192.0.2.1</a>")});
  with_zone(zone, [&](auto&) {
    DNSClass dns;
    EXPECT_TRUE(dns.check_cid(outbound("<indirect>_ep.ref.example</indirect>"), "192.0.2.1",
                              "example.com", ""));
    // The tag is lower-cased with its content.
    EXPECT_TRUE(dns.check_cid(outbound("<INDIRECT>REF.example</INDIRECT>"), "192.0.2.1",
                              "example.com", ""));
    // One question from each of the two checks above. Their record texts differ, so the second is
    // not answered from a memo of the first.
    EXPECT_EQ(zone.asked("_ep.ref.example", FakeZone::type_txt), 2);
    // A reference that gives no record allows nothing, and the check goes on.
    EXPECT_TRUE(dns.check_cid(outbound("<indirect>gone.example</indirect><a>192.0.2.2</a>"),
                              "192.0.2.2", "example.com", ""));
    EXPECT_EQ(zone.asked("_ep.gone.example", FakeZone::type_txt), 1);
  });
}

// The verdict's questions scripted per test: records by domain, and the
// record texts whose check allows the address.
class ScriptedQuestions final : public callerid::CidQuestions {
 public:
  // Looked up by exact text, letter case included: a record stored for "example.com" is not found
  // for "EXAMPLE.COM".
  std::map<std::string, std::string> records;
  std::set<std::string> allowing;
  // The two vectors log the calls in order, so a test can tell which texts were tried, in what
  // sequence, and that nothing was asked when a cache answered.
  std::vector<std::string> fetched;
  std::vector<std::string> checked;

  std::string get_cid_records(const std::string& ms_Domain) override {
    // Logged before the lookup, so a domain without a record counts as a fetch too. The empty
    // string returned for it is how the verdict learns that there is no record.
    fetched.push_back(ms_Domain);
    auto found = records.find(ms_Domain);
    return found == records.end() ? std::string() : found->second;
  }
  // Address and domain are ignored and the text alone decides. A verdict that changes with the
  // address or with the domain's spelling therefore comes from the caches or from the record
  // lookup.
  bool check_cid(const std::string& cidstring, const std::string&, const std::string&,
                 const std::string&) override {
    checked.push_back(cidstring);
    return allowing.count(cidstring) != 0;
  }
};

// Stands in for the memo and ring that a DNSClass owns, so that the tests can look into both after
// a verdict.
struct Caches {
  component::PolicyMemo memo;
  component::PolicyRing ring;

  // The returned PolicyCache works on these two members themselves, which is why the tests find
  // the verdicts in them afterwards; the Caches object must outlive its use. The kind marks the
  // entries as Caller-ID verdicts in a ring that can also hold SPF ones.
  component::PolicyCache cid() { return {memo, ring, component::cid_policy_kind}; }
};

struct VerdictCase {
  const char* label;
  std::string record;  // of example.com
  std::string default_cid;
  std::string alt_cid;
  std::set<std::string> allowing;
  bool verdict;
  // The texts expected to reach check_cid, in order; an empty list means the verdict was reached
  // without checking any text.
  std::vector<std::string> checked;
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

// Whatever decides the verdict, the record is fetched once and the result is stored once in the
// ring and in the memo.
TEST_P(Verdict, EvaluatesTheRecordThenTheAlternative) {
  const VerdictCase& c = GetParam();
  ScriptedQuestions questions;
  if (!c.record.empty()) questions.records["example.com"] = c.record;
  questions.allowing = c.allowing;
  Caches caches;
  EXPECT_EQ(component::cid_verdict(questions, caches.cid(), "example.com", "192.0.2.1",
                               c.default_cid, c.alt_cid, "log"),
            c.verdict);
  EXPECT_EQ(questions.fetched, std::vector<std::string>{"example.com"});
  EXPECT_EQ(questions.checked, c.checked);
  // A single write shows that only the final verdict is stored. When "R" denies and "A" then
  // allows, the ring holds one true entry and no trace of the first false.
  EXPECT_EQ(caches.ring.write_counter(), 1);
  EXPECT_EQ(caches.ring.slot(0).kind, component::cid_policy_kind);
  EXPECT_EQ(caches.ring.slot(0).verdict, c.verdict);
  EXPECT_EQ(caches.memo.verdict, c.verdict);
}

// The default stands in for a record that is absent, the alternative is a second chance after a
// denial. With neither record nor default the verdict is true at once and "A" is not tried. A
// record containing a brace counts as absent: "<ep>{x}" is in the allowing set, yet "D" is checked
// in its place and the verdict is false.
INSTANTIATE_TEST_SUITE_P(
    Records, Verdict,
    ::testing::Values(
        VerdictCase{"RecordAllows", "R", "D", "A", {"R"}, true, {"R"}},
        VerdictCase{"RecordDeniesWithoutAlternative", "R", "D", "", {}, false, {"R"}},
        VerdictCase{"AlternativeAllows", "R", "D", "A", {"A"}, true, {"R", "A"}},
        VerdictCase{"AlternativeDenies", "R", "D", "A", {}, false, {"R", "A"}},
        VerdictCase{"NoRecordNoDefault", "", "", "A", {}, true, {}},
        VerdictCase{"NoRecordDefaultAllows", "", "D", "", {"D"}, true, {"D"}},
        VerdictCase{"NoRecordDefaultDenies", "", "D", "", {}, false, {"D"}},
        VerdictCase{"DefaultDeniesAlternativeAllows", "", "D", "A", {"A"}, true, {"D", "A"}},
        VerdictCase{"RecordWithBraceGivesWayToDefault", "<ep>{x}", "D", "", {"<ep>{x}"}, false,
                    {"D"}},
        VerdictCase{"RecordWithBraceAndNoDefault", "<ep>{x}", "", "", {}, true, {}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(VerdictCaches, MemoComparesTheDomainWithoutCaseAndTheAddressExactly) {
  ScriptedQuestions questions;
  questions.records["example.com"] = "R";
  Caches caches;
  EXPECT_FALSE(component::cid_verdict(questions, caches.cid(), "example.com", "192.0.2.1", "", "", ""));
  // The memo still holds the question just asked, and its domain comparison ignores letter case,
  // so this call returns the stored false without a fetch.
  EXPECT_FALSE(component::cid_verdict(questions, caches.cid(), "EXAMPLE.Com", "192.0.2.1", "", "", ""));
  EXPECT_EQ(questions.fetched.size(), 1u);
  EXPECT_EQ(caches.ring.write_counter(), 1) << "a memo answer is not written again";
  // A memo hit leaves the stored spelling alone: it is still the one from the first question.
  EXPECT_EQ(caches.memo.domain, "example.com");
  // A new address misses the memo.
  component::cid_verdict(questions, caches.cid(), "example.com", "192.0.2.2", "", "", "");
  // The scripted answers do not depend on the address, so the second fetch can only be due to the
  // new address in the key.
  EXPECT_EQ(questions.fetched.size(), 2u);
}

TEST(VerdictCaches, RingHitIsTheAnswerAndNothingElseHappens) {
  ScriptedQuestions questions;
  questions.records["example.com"] = "R";
  questions.records["example.net"] = "N";
  Caches caches;
  EXPECT_FALSE(component::cid_verdict(questions, caches.cid(), "example.com", "192.0.2.1", "", "", ""));
  // Moves the memo on to example.net. The verdict for example.com now remains in the ring alone,
  // which is what the next question must find.
  EXPECT_FALSE(component::cid_verdict(questions, caches.cid(), "example.net", "192.0.2.1", "", "", ""));
  // From here on a fresh evaluation of example.com would give true, both through its record and
  // through the alternative. A false answer can therefore only be the stored one.
  questions.allowing = {"R", "A"};
  // The ring answers false, the alternative is not tried, the ring is not
  // written, and the memo takes the ring's verdict.
  EXPECT_FALSE(
      component::cid_verdict(questions, caches.cid(), "example.com", "192.0.2.1", "", "A", ""));
  EXPECT_EQ(questions.checked, (std::vector<std::string>{"R", "N"}));
  EXPECT_EQ(caches.ring.write_counter(), 2);
  EXPECT_EQ(caches.memo.domain, "example.com");
  EXPECT_FALSE(caches.memo.verdict);
  // The ring compares the domain exactly: once the memo holds another
  // domain, the same one in other letter case is evaluated afresh.
  component::cid_verdict(questions, caches.cid(), "example.net", "192.0.2.1", "", "", "");
  // The true comes from the exact lookup in the scripted records: "EXAMPLE.COM" has none there,
  // and without a default that allows. A ring hit would have returned the stored false.
  EXPECT_TRUE(component::cid_verdict(questions, caches.cid(), "EXAMPLE.COM", "192.0.2.1", "", "", ""));
  EXPECT_EQ(questions.fetched.back(), "EXAMPLE.COM");
}

TEST(VerdictCaches, SpfEntriesOfTheSharedRingAreNotCallerIdVerdicts) {
  ScriptedQuestions questions;
  Caches caches;
  // Same domain and address as the question below, but of the SPF kind and false. If the ring
  // compared only domain and address, that false would be returned; the evaluation without record
  // or default gives true.
  caches.ring.write({"example.com", "192.0.2.1", component::spf_policy_kind, false});
  EXPECT_TRUE(component::cid_verdict(questions, caches.cid(), "example.com", "192.0.2.1", "", "", ""));
  EXPECT_EQ(questions.fetched.size(), 1u);
  // One write is the SPF entry placed above, the other is the Caller-ID verdict added beside it.
  EXPECT_EQ(caches.ring.write_counter(), 2);
}

// With one of the two arguments empty, the verdict is true before any question is put. The
// allowing set is empty, so neither "D" nor "A" could have produced that true.
TEST(VerdictCaches, EmptyDomainOrAddressIsTrueAndStillRemembered) {
  struct {
    std::string domain;
    std::string address;
  } cases[] = {{"", "192.0.2.1"}, {"example.com", ""}};
  for (const auto& c : cases) {
    ScriptedQuestions questions;
    Caches caches;
    EXPECT_TRUE(component::cid_verdict(questions, caches.cid(), c.domain, c.address, "D", "A", ""));
    EXPECT_TRUE(questions.fetched.empty());
    EXPECT_TRUE(questions.checked.empty());
    // Stops the test when nothing was written, since the lines below read the first slot.
    ASSERT_EQ(caches.ring.write_counter(), 1);
    EXPECT_EQ(caches.ring.slot(0).domain, c.domain);
    EXPECT_TRUE(caches.ring.slot(0).verdict);
  }
}

// A fresh memo holds an empty domain, an empty address and the verdict false, so this question
// matches it. The memo is consulted before the rule that an empty argument is true, hence false
// here, and the ring is not written. With only one argument empty the memo does not match and that
// rule applies.
TEST(VerdictCaches, BothEmptyOnAFreshMemoIsTheMemosFalse) {
  ScriptedQuestions questions;
  Caches caches;
  EXPECT_FALSE(component::cid_verdict(questions, caches.cid(), "", "", "D", "A", ""));
  EXPECT_EQ(caches.ring.write_counter(), 0);
}

TEST(VerdictThroughTheObject, RotatesThePoolAndUsesTheObjectsCaches) {
  FakeZone zone;
  zone.txt("_ep.example.com", {outbound("<a>192.0.2.1</a>")});
  with_zone(zone, [&](auto& machine) {
    DNSClass dns;
    EXPECT_TRUE(dns.eval_cid("example.com", "192.0.2.1", "", "", ""));
    // The other address misses both verdict caches, so the evaluation runs again, but the record
    // text is the same and needs no second TXT question.
    EXPECT_FALSE(dns.eval_cid("example.com", "192.0.2.2", "", "", ""));
    // get_cid_records and check_cid each drew a worker, twice over (the
    // second record fetch came from the object's memo).
    auto& state = detail::DNSClassAccess::state(dns);
    EXPECT_EQ(state.worker_counter, 4);
    EXPECT_EQ(txt_questions(machine), 1);
    EXPECT_EQ(state.policy_ring.write_counter(), 2);
    EXPECT_EQ(state.policy_ring.slot(1).kind, component::cid_policy_kind);
    EXPECT_FALSE(dns.eval_cid("Example.COM", "192.0.2.2", "", "", "")) << "memo";
    // Still four: a verdict from the memo draws no worker from the pool.
    EXPECT_EQ(state.worker_counter, 4);
  });
}

}  // namespace
}  // namespace kalvora
