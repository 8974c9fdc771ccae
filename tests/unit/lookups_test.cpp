// Address and mail-exchanger lookups: the list shapes, the no-answer lists
// that spare repeated questions, the merging of mail-exchanger addresses and
// the walk-up of the best-mail-exchanger question.

#include <gtest/gtest.h>

#include "kalvora/metrics.h"
#include "resolver/lookups.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/zone_runner.h"
#include "support/fresh_thread.h"

namespace kalvora::resolver {
namespace {

using testing::FakeZone;
using testing::with_zone;
using testing::InstalledFakePlatform;
using testing::on_fresh_thread;

constexpr auto A = FakeZone::type_a;
constexpr auto MX = FakeZone::type_mx;


// The array is one entry longer than the number of addresses: two records give three entries, the
// last two equal.
TEST(LookupA, RepeatsTheLastAddress) {
  FakeZone zone;
  zone.a("two.example.com", "192.0.2.1").a("two.example.com", "192.0.2.2");
  with_zone(zone, [](auto&) {
    EXPECT_EQ(lookup_a("two.example.com"), (StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.2"}));
  });
}

// The two empty shapes tell where the answer came from: a lookup that just found nothing returns
// an array without entries, while a name found in the no-answer list returns one empty string. The
// single datagram confirms that the second and third calls were served from the list.
TEST(LookupA, NameWithoutAddressIsAskedOnceInAnyLetterCase) {
  FakeZone zone;
  with_zone(zone, [&](auto& machine) {
    EXPECT_EQ(lookup_a("none.example.com"), StringArray{});
    EXPECT_EQ(lookup_a("none.example.com"), StringArray{""});
    EXPECT_EQ(lookup_a("NONE.Example.COM"), StringArray{""});
    EXPECT_EQ(machine.sent.size(), 1u);
  });
}

// The server does answer here, but with an alias and no address, so the name that was asked goes
// into the list and the second call sends nothing.
TEST(LookupA, CnameWithoutAddressIsRecordedLikeNoAnswer) {
  FakeZone zone;
  zone.cname("alias.example.com", A, "gone.example.com");
  with_zone(zone, [&](auto&) {
    EXPECT_EQ(lookup_a("alias.example.com"), StringArray{});
    EXPECT_EQ(lookup_a("alias.example.com"), StringArray{""});
    EXPECT_EQ(zone.asked("alias.example.com", A), 1);
  });
}

// A four-character name is turned down before a datagram is sent, but unlike the names in
// UnencodableNameIsNotRecorded it does enter the list, as the {""} of the second call shows.
TEST(LookupA, NameTooShortToAskIsRecorded) {
  FakeZone zone;
  with_zone(zone, [&](auto& machine) {
    EXPECT_EQ(lookup_a("a.bc"), StringArray{});
    EXPECT_EQ(lookup_a("a.bc"), StringArray{""});
    EXPECT_TRUE(machine.sent.empty());
  });
}

// One lost datagram must not make a name answer "nothing" for the rest of
// the process: only real answers are remembered.
TEST(LookupA, TimeOutIsNotRecorded) {
  // Had the first time-out been recorded, the second call would return {""} and the zone would
  // have been asked once instead of twice.
  FakeZone zone;
  zone.silent("slow.example.com", A);
  with_zone(zone, [&](auto& machine) {
    machine.settings["Veltrane/DNSTimeout"] = "100";
    EXPECT_EQ(lookup_a("slow.example.com"), StringArray{});
    EXPECT_EQ(lookup_a("slow.example.com"), StringArray{});
    EXPECT_EQ(zone.asked("slow.example.com", A), 2);
    EXPECT_EQ(exchange_counters().timeouts, 2u);
  });
}

// The first call has no server to ask. The second one reaches the server and still returns the
// array without entries, not {""}, which proves that the first failure left nothing in the list.
TEST(LookupA, NoServerIsNotRecorded) {
  FakeZone zone;
  with_zone(zone, [&](auto& machine) {
    machine.dns.server_text = "";
    EXPECT_EQ(lookup_a("none.example.com"), StringArray{});
    machine.dns.server_text = "127.0.0.1";
    EXPECT_EQ(lookup_a("none.example.com"), StringArray{});
    EXPECT_EQ(zone.asked("none.example.com", A), 1);
  });
}

// One row of the failure table: answer turns the bytes of a query into the bytes of the reply, and
// the two counts are totals over the four lookups of the test. The default of four datagrams is
// one for each lookup.
struct UnrecordedCase {
  const char* label;
  std::function<testing::Bytes(const testing::Bytes& query)> answer;
  std::uint64_t server_failures;
  // A FORMERR to a query with EDNS0 is asked once more without it.
  std::size_t datagrams = 4;
};

class FailureIsNotRecorded : public ::testing::TestWithParam<UnrecordedCase> {};

// An answer that says the server could not answer is no proof that the name
// has nothing: SERVFAIL is how a recursive resolver reports its own
// time-out. A reflected copy of the query is no answer at all.
TEST_P(FailureIsNotRecorded, NameIsAskedAgain) {
  const UnrecordedCase& c = GetParam();
  // The counts below are exact, so the body relies on counters at zero and on lists that do not
  // yet hold the name.
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.responder = testing::answer_each_query(c.answer);
    EXPECT_EQ(lookup_a("flaky.example.com"), StringArray{});
    EXPECT_EQ(lookup_a("flaky.example.com"), StringArray{});
    // lookup_mx returns an array without entries whether or not the name is in its list, so these
    // two lines cannot show a wrong recording by themselves. The datagram count after them does: a
    // recorded name would leave it below the expected number.
    EXPECT_EQ(lookup_mx("flaky.example.com"), StringArray{});
    EXPECT_EQ(lookup_mx("flaky.example.com"), StringArray{});
    EXPECT_EQ(machine.sent.size(), c.datagrams);
    EXPECT_EQ(exchange_counters().server_failures, c.server_failures);
  });
}

// Builds a reply that matches the query and carries a response code but no records.
testing::Bytes with_code(const testing::Bytes& query, std::uint8_t code) {
  return testing::PacketBuilder::answering(query).response_code(code).build();
}

// Failures are counted by lookup, not by datagram: the formerr row sends eight datagrams, two for
// each lookup, yet counts four failures. The reflected query is not accepted as a reply, so it
// adds nothing to that counter although the name is asked again each time.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureIsNotRecorded,
    ::testing::Values(
        UnrecordedCase{"servfail", [](const auto& q) { return with_code(q, 2); }, 4},
        UnrecordedCase{"formerr", [](const auto& q) { return with_code(q, 1); }, 4, 8},
        UnrecordedCase{"notimp", [](const auto& q) { return with_code(q, 4); }, 4},
        UnrecordedCase{"refused", [](const auto& q) { return with_code(q, 5); }, 4},
        UnrecordedCase{"truncated_without_records",
                       [](const auto& q) { return testing::PacketBuilder::answering(q).truncated().build(); },
                       4},
        UnrecordedCase{"reflected_query", [](const auto& q) { return q; }, 0}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Response code 3 is a definite statement that the name does not exist, so unlike the codes in the
// table above it is remembered: the second call returns {""} without a second datagram.
TEST(LookupA, NxdomainIsRecorded) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query([](const auto& q) {
      return testing::PacketBuilder::answering(q)
          .response_code(3)
          .authority_soa("example.com", 3600, 3600)
          .build();
    });
    EXPECT_EQ(lookup_a("gone.example.com"), StringArray{});
    EXPECT_EQ(lookup_a("gone.example.com"), StringArray{""});
    EXPECT_EQ(machine.sent.size(), 1u);
  });
}

// The counterpart of the truncated_without_records row: one usable address is enough for the
// answer to be returned, in the usual shape with the last entry repeated.
TEST(LookupA, TruncatedAnswerWithRecordsIsTaken) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query([](const auto& q) {
      return testing::PacketBuilder::answering(q).a("", "192.0.2.9").truncated().build();
    });
    EXPECT_EQ(lookup_a("big.example.com"), (StringArray{"192.0.2.9", "192.0.2.9"}));
    // Taken, but counted as what it is: the TCP retry (refused here) did
    // not make it whole.
    EXPECT_EQ(exchange_counters().server_failures, 1u);
  });
}

// Asking costs no datagram, and recording such names would let long texts
// fill the list's memory.
TEST(LookupA, UnencodableNameIsNotRecorded) {
  FakeZone zone;
  with_zone(zone, [&](auto& machine) {
    // DNS allows at most 63 octets in a label, which the first three names exceed, and an empty
    // label only as the root at the very end, which the last three break. A valid name added here
    // would send a datagram and fail the check after the loop.
    for (const std::string& name : {std::string(64, 'a') + ".example.com",
                                    std::string(300, 'b'), std::string(1 << 20, 'c'),
                                    std::string("a..example.com"), std::string(".example.com"),
                                    std::string("example.com..")}) {
      EXPECT_EQ(lookup_a(name), StringArray{});
      EXPECT_EQ(lookup_a(name), StringArray{}) << "not answered from the list";
      EXPECT_EQ(lookup_mx(name), StringArray{});
      EXPECT_FALSE(a_no_answer_names().holds(name));
      EXPECT_FALSE(mx_no_answer_names().holds(name));
    }
    EXPECT_TRUE(machine.sent.empty());
  });
}

// The first name and the 998 from the loop make 999 recordings, the most the list holds at once.
// Letter case must fold beyond ASCII, since \xc9 and \xe9 are the upper and lower case of one
// letter in Windows-1252.
TEST(NoAnswerList, HoldsNamesInAnyCaseAndEmptiesOnTheThousandth) {
  NoAnswerList list;
  list.record("N\xc9.example.com");
  EXPECT_TRUE(list.holds("n\xe9.EXAMPLE.com")) << "Windows-1252 letter case";
  for (int i = 2; i <= 999; ++i) list.record("n" + std::to_string(i) + ".example.com");
  EXPECT_TRUE(list.holds("N\xc9.example.com"));
  EXPECT_TRUE(list.holds("n999.example.com"));

  // The thousandth recording empties the list first and is stored afterwards, so it is the one
  // name left. In the opposite order it would be lost too.
  list.record("n1000.example.com");
  EXPECT_FALSE(list.holds("N\xc9.example.com"));
  EXPECT_FALSE(list.holds("n999.example.com"));
  EXPECT_TRUE(list.holds("n1000.example.com"));
}

// Every recording takes a slot, the empty name's too, though it is never
// found; so does a name recorded twice.
TEST(NoAnswerList, EmptyNamesAndRepeatsCountTowardsTheThousandth) {
  // One recording, 499 empty names and 499 repeats make 999, so the next name is the thousandth
  // although the list has seen just one other findable name.
  NoAnswerList list;
  list.record("first.example.com");
  for (int i = 2; i <= 500; ++i) list.record("");
  EXPECT_FALSE(list.holds(""));
  for (int i = 501; i <= 999; ++i) list.record("first.example.com");
  EXPECT_TRUE(list.holds("first.example.com"));
  list.record("other.example.com");
  EXPECT_FALSE(list.holds("first.example.com"));
}

// The same overflow seen through lookup_a: the first name and 999 others fill the list, the last
// of them empties it, and the first name costs a second question.
TEST(LookupA, NameRecordedBeforeOverflowIsAskedAgain) {
  FakeZone zone;
  with_zone(zone, [&](auto&) {
    lookup_a("first.example.com");
    for (int i = 2; i <= 1000; ++i) lookup_a("n" + std::to_string(i) + ".example.com");
    EXPECT_EQ(lookup_a("first.example.com"), StringArray{});
    EXPECT_EQ(zone.asked("first.example.com", A), 2);
  });
}

// The records are added with preference 20 before 10, so the expected order can only come from
// sorting, lowest number first. The last host is repeated just as lookup_a repeats the last
// address.
TEST(LookupMx, HostsInPreferenceOrderWithTheLastRepeated) {
  FakeZone zone;
  zone.mx("example.net", 20, "mx2.example.net").mx("example.net", 10, "mx1.example.net");
  with_zone(zone, [](auto&) {
    EXPECT_EQ(lookup_mx("example.net"),
              (StringArray{"mx1.example.net", "mx2.example.net", "mx2.example.net"}));
  });
}

// Both calls give the same shape, unlike lookup_a, so the datagram count is what shows that the
// second came from the list. The lists for the two record types are separate: having no mail
// exchanger says nothing about addresses.
TEST(LookupMx, DomainWithoutHostsIsAnsweredEmptyFromTheList) {
  FakeZone zone;
  with_zone(zone, [&](auto& machine) {
    EXPECT_EQ(lookup_mx("nomx.example.net"), StringArray{});
    EXPECT_EQ(lookup_mx("NoMx.example.net"), StringArray{});
    EXPECT_EQ(machine.sent.size(), 1u);
    EXPECT_TRUE(mx_no_answer_names().holds("nomx.example.net"));
    EXPECT_FALSE(a_no_answer_names().holds("nomx.example.net"));
  });
}

// The results would look alike with or without a recording, so the test counts the questions that
// reached the zone.
TEST(LookupMx, TimeOutIsNotRecorded) {
  FakeZone zone;
  zone.silent("slow.example.net", MX);
  with_zone(zone, [&](auto& machine) {
    machine.settings["Veltrane/DNSTimeout"] = "100";
    lookup_mx("slow.example.net");
    lookup_mx("slow.example.net");
    EXPECT_EQ(zone.asked("slow.example.net", MX), 2);
  });
}

// lookup_mx yields mx1, mx2, mx2, and each address list repeats its own last entry as well.
// Merging drops these repeats and the address both hosts share, then repeats the final address
// once to keep the usual shape.
TEST(LookupMxAddresses, MergesAddressesOfEveryHostWithoutRepeats) {
  FakeZone zone;
  zone.mx("example.net", 10, "mx1.example.net").mx("example.net", 20, "mx2.example.net");
  zone.a("mx1.example.net", "192.0.2.1");
  zone.a("mx2.example.net", "192.0.2.1").a("mx2.example.net", "192.0.2.2");
  with_zone(zone, [&](auto&) {
    EXPECT_EQ(lookup_mx_addresses("example.net"),
              (StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.2"}));
    // The repeated last host is not looked up again: its addresses are in
    // hand, and could add nothing.
    EXPECT_EQ(zone.asked("mx1.example.net", A), 1);
    EXPECT_EQ(zone.asked("mx2.example.net", A), 1);
  });
}

// The result is that of lookup_a for the most preferred host, so it changes from no entries to
// {""} once that host is in the no-answer list. The address of mx2 is not used as a substitute.
TEST(LookupMxAddresses, BestHostWithoutAddressHidesTheOthers) {
  FakeZone zone;
  zone.mx("example.net", 10, "bare.example.net").mx("example.net", 20, "mx2.example.net");
  zone.a("mx2.example.net", "192.0.2.2");
  with_zone(zone, [](auto&) {
    EXPECT_EQ(lookup_mx_addresses("example.net"), StringArray{});
    EXPECT_EQ(lookup_mx_addresses("example.net"), StringArray{""});
  });
}

// Here the first call already gives {""}, whereas a best host without an address first gives no
// entries. Callers that test for an empty array see these two cases differently.
TEST(LookupMxAddresses, DomainWithoutHostsGivesOneEmptyEntry) {
  FakeZone zone;
  with_zone(zone, [](auto&) {
    EXPECT_EQ(lookup_mx_addresses("nomx.example.net"), StringArray{""});
    EXPECT_EQ(lookup_mx_addresses("nomx.example.net"), StringArray{""});
  });
}

// The first host contributes .1 and .3; from the second, .3 is already present and only .4 is
// appended. Addresses keep the order in which they were found.
TEST(LookupMxAddresses, LaterAddressesAreAddedInLowerCaseOnlyWhenNew) {
  FakeZone zone;
  zone.mx("example.net", 10, "mx1.example.net").mx("example.net", 20, "mx2.example.net");
  zone.a("mx1.example.net", "192.0.2.1").a("mx1.example.net", "192.0.2.3");
  zone.a("mx2.example.net", "192.0.2.3").a("mx2.example.net", "192.0.2.4");
  with_zone(zone, [](auto&) {
    EXPECT_EQ(lookup_mx_addresses("example.net"),
              (StringArray{"192.0.2.1", "192.0.2.3", "192.0.2.4", "192.0.2.4"}));
  });
}

struct HasMxCase {
  const char* label;
  std::string domain;
  bool has_mx;
  int mx_questions;
};

class HasMx : public ::testing::TestWithParam<HasMxCase> {};

// The list check at the end shows that these questions do not record the domain, even when the
// answer is no.
TEST_P(HasMx, FallsBackToTheLastTwoLabels) {
  FakeZone zone;
  zone.mx("example.com", 10, "mx.example.com");
  zone.mx("mail.example.org", 10, "mx.example.org");
  with_zone(zone, [&](auto& machine) {
    machine.dns.domain = "";
    EXPECT_EQ(lookup_has_mx(GetParam().domain), GetParam().has_mx);
    EXPECT_EQ(static_cast<int>(machine.sent.size()), GetParam().mx_questions);
    EXPECT_FALSE(mx_no_answer_names().holds(GetParam().domain));
  });
}

// For a.b.example.com the second question goes straight to example.com, without trying
// b.example.com. A single label has no shorter form to fall back to, so it costs one question.
INSTANTIATE_TEST_SUITE_P(
    Cases, HasMx,
    ::testing::Values(HasMxCase{"own_records_ask_twice", "mail.example.org", true, 2},
                      HasMxCase{"sub_domain_of_a_domain_with_mx", "a.b.example.com", true, 2},
                      HasMxCase{"sub_domain_without_mx_anywhere", "a.b.example.org", false, 2},
                      HasMxCase{"single_label_without_mx", "localhost", false, 1}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// machine_domain is the domain the fake machine reports; its parent, the part after the first
// label, bounds the walk. An empty best_host means that no mail exchanger was found.
struct WalkUpCase {
  const char* label;
  std::string machine_domain;
  std::string name;
  std::string best_host;
  int questions;
};

class BestMxWalkUp : public ::testing::TestWithParam<WalkUpCase> {};

TEST_P(BestMxWalkUp, DropsLabelsWhileTheParentDomainFollows) {
  FakeZone zone;
  zone.mx("sub.example.com", 20, "mx2.sub.example.com").mx("sub.example.com", 10, "mx1.sub.example.com");
  zone.mx("localnet", 10, "mx.localnet");
  with_zone(zone, [&](auto& machine) {
    machine.dns.domain = GetParam().machine_domain;
    EXPECT_EQ(query_best_mx(GetParam().name), GetParam().best_host);
    EXPECT_EQ(static_cast<int>(machine.sent.size()), GetParam().questions);
  });
}

// With corp.example.com as the machine's domain the parent is example.com, so
// a.b.nowhere.example.com is asked, then b.nowhere, nowhere and finally example.com itself: four
// questions. A domain of one label, such as localnet, serves as its own parent, which allows
// a.b.localnet, b.localnet and localnet.
INSTANTIATE_TEST_SUITE_P(
    Cases, BestMxWalkUp,
    ::testing::Values(
        WalkUpCase{"own_records", "corp.example.com", "sub.example.com", "mx1.sub.example.com", 1},
        WalkUpCase{"one_label_up", "corp.example.com", "host.sub.example.com",
                   "mx1.sub.example.com", 2},
        WalkUpCase{"stops_at_the_parent", "corp.example.com", "a.b.nowhere.example.com", "", 4},
        WalkUpCase{"machine_in_another_domain", "corp.example.org", "host.sub.example.com", "", 1},
        WalkUpCase{"no_machine_domain", "", "host.sub.example.com", "", 1},
        WalkUpCase{"single_label_parent", "localnet", "a.b.localnet", "mx.localnet", 3},
        // The parent occurs in a name without a dot: there is no label to drop.
        WalkUpCase{"no_label_to_drop", "localnet", "xlocalnet", "", 1}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Only an answer without mail exchangers may lead to the next shorter name. After a time-out the
// result is empty, even though the parent name has a record that a walk-up would have found.
TEST(BestMx, FailedExchangeDoesNotWalkUp) {
  FakeZone zone;
  zone.silent("host.sub.example.com", MX);
  zone.mx("sub.example.com", 10, "mx1.sub.example.com");
  with_zone(zone, [&](auto& machine) {
    machine.settings["Veltrane/DNSTimeout"] = "100";
    EXPECT_EQ(query_best_mx("host.sub.example.com"), "");
    EXPECT_EQ(zone.asked("sub.example.com", MX), 0);
  });
}

}  // namespace
}  // namespace kalvora::resolver
