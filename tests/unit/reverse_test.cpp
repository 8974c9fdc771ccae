// Reverse-name lookups: the octet reversal, the PTR question and the rules
// that pick one host name out of a PTR answer, including the repeat that
// answers with several records or an authority section trigger.

#include <gtest/gtest.h>

#include "resolver/reverse.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"

namespace kalvora::resolver {
namespace {

using testing::FakeZone;
using testing::InstalledFakePlatform;
using testing::on_fresh_thread;

// Record type handed to the zone where a call needs one, for an alias or an authority record;
// ptr() takes none.
constexpr auto PTR = FakeZone::type_ptr;
const std::string reverse_name = "10.2.0.192.in-addr.arpa";

// The label ends up in the generated test's name, so it must be unique within its suite and hold
// just letters, digits and underscores. An empty optional in reversed means the address is
// refused.
struct OctetCase {
  const char* label;
  std::string address;
  std::optional<std::string> reversed;
};

class OctetReversal : public ::testing::TestWithParam<OctetCase> {};

TEST_P(OctetReversal, TakesFourPiecesInReverseOrder) {
  EXPECT_EQ(reverse_ip_octets(GetParam().address), GetParam().reversed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OctetReversal,
    ::testing::Values(OctetCase{"dotted", "192.0.2.10", "10.2.0.192"},
                      OctetCase{"dashed", "192-0-2-10", "10.2.0.192"},
                      OctetCase{"three_pieces", "192.0.2", std::nullopt},
                      OctetCase{"pieces_after_the_fourth_ignored", "1.2.3.4.5", "4.3.2.1"},
                      OctetCase{"pieces_are_not_checked", "a.b.c.d", "d.c.b.a"},
                      OctetCase{"empty_pieces", "1..2.", ".2..1"},
                      OctetCase{"dashes_decide_when_both_appear", "1.2.3.4-x", std::nullopt},
                      OctetCase{"dashes_win_over_dots", "a.b-c-d-e", "e.d.c.a.b"},
                      OctetCase{"no_separator", "localhost", std::nullopt},
                      OctetCase{"empty", "", std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// Runs a PTR question for 192.0.2.10 against `zone` on a fresh thread.
struct PtrRun {
  std::string result;
  int exchanges = 0;
};

// run is filled by reference inside the thread body and returned right after, so this relies on
// on_fresh_thread coming back after the body has ended.
PtrRun ask_ptr(FakeZone& zone, const std::string& address = "192.0.2.10") {
  PtrRun run;
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.responder = zone.responder();
    run.result = query_ptr(address);
    // Counted inside the body because the list of sent queries goes away with machine.
    run.exchanges = static_cast<int>(machine.sent.size());
  });
  return run;
}

TEST(PtrQuestion, OneRecordIsOneExchange) {
  FakeZone zone;
  zone.ptr(reverse_name, "mail.example.net");
  PtrRun run = ask_ptr(zone);
  EXPECT_EQ(run.result, "mail.example.net");
  EXPECT_EQ(run.exchanges, 1);
}

// The zone is empty, so an empty name alone would prove little; the count of 0 shows that the
// address was refused before a query went out.
TEST(PtrQuestion, AddressThatCannotBeReversedIsNotAsked) {
  FakeZone zone;
  for (const char* address : {"192.0.2", "localhost"}) {
    PtrRun run = ask_ptr(zone, address);
    EXPECT_EQ(run.result, "") << address;
    EXPECT_EQ(run.exchanges, 0) << address;
  }
}

TEST(PtrQuestion, TwoRecordsAskAgainAndTakeTheLast) {
  FakeZone zone;
  zone.ptr(reverse_name, "host-a.example.net").ptr(reverse_name, "host-b.example.net");
  PtrRun run = ask_ptr(zone);
  EXPECT_EQ(run.result, "host-b.example.net");
  EXPECT_EQ(run.exchanges, 2);
}

// The repeat gets the same answer, authority section included, so the second exchange yields no
// name either, though mail.example.net would pass the name rules.
TEST(PtrQuestion, AuthoritySectionAsksAgainAndNeverYieldsByItself) {
  FakeZone zone;
  zone.ptr(reverse_name, "mail.example.net").authority(reverse_name, PTR);
  PtrRun run = ask_ptr(zone);
  EXPECT_EQ(run.result, "");
  EXPECT_EQ(run.exchanges, 2);
}

// Both lookups share one thread and one platform, because the marker has to survive from the first
// to the second; ask_ptr would start afresh each time.
TEST(PtrQuestion, RepeatMarkerLeftSetByAFailedRepeatIsClearedNextTime) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    FakeZone zone;
    zone.ptr(reverse_name, "host-a.example.net").ptr(reverse_name, "host-b.example.net");
    int answered = 0;
    auto zone_answer = zone.responder();
    // The unanswered repeat has to run into the timeout, so it is kept at 100 milliseconds.
    machine.settings["Veltrane/DNSTimeout"] = "100";
    // The second exchange (the repeat) gets no answer.
    machine.responder = [&](const testing::Bytes& query) {
      // Queries 1 and 3 reach the zone and query 2 gets an empty list of deliveries. The vector
      // type is spelled out because a bare {} cannot be an arm of a conditional expression.
      return ++answered == 2 ? std::vector<testing::Delivery>{} : zone_answer(query);
    };
    // The repeat fails, yet the call still returns the last name of the first answer.
    EXPECT_EQ(query_ptr("192.0.2.10"), "host-b.example.net");
    EXPECT_TRUE(reverse_state().ptr_repeat_pending);
    // With the marker set, the next answer is decoded without a repeat.
    EXPECT_EQ(query_ptr("192.0.2.10"), "host-b.example.net");
    EXPECT_FALSE(reverse_state().ptr_repeat_pending);
    // Two exchanges for the first call and one for the second.
    EXPECT_EQ(machine.sent.size(), 3u);
  });
}

struct TargetCase {
  const char* label;
  std::string target;
  std::string result;
};

class PtrTargetChecks : public ::testing::TestWithParam<TargetCase> {};

// The zone has a single record, so there is no earlier name to fall back on and a refused target
// shows up as an empty result.
TEST_P(PtrTargetChecks, RejectNamesThatDoNotLookLikeHostNames) {
  FakeZone zone;
  zone.ptr(reverse_name, GetParam().target);
  EXPECT_EQ(ask_ptr(zone).result, GetParam().result);
}

// The shortest accepted name lies between "a.b.c" with five characters and "ab.cde" with six. The
// escape \xe9 is one byte, 233; it must not be followed by a hexadecimal digit, which the compiler
// would read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, PtrTargetChecks,
    ::testing::Values(
        TargetCase{"short_target", "a.b.c", ""},
        TargetCase{"six_characters", "ab.cde", "ab.cde"},
        TargetCase{"ends_above_code_128", "mail.example.n\xe9", ""},
        TargetCase{"begins_above_code_128", "\xe9mail.example.net", ""},
        TargetCase{"backslash", "mail\\.example.net", ""},
        TargetCase{"slash", "0/25.2.0.192.in-addr.arpa", ""},
        TargetCase{"long_labels_decode_whole",
                   "averyveryverylonghostlabel.anotherverylonglabelhere.example.net",
                   "averyveryverylonghostlabel.anotherverylonglabelhere.example.net"},
        TargetCase{"spaces_at_the_ends_are_removed", " mail.example.net ", "mail.example.net"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(PtrQuestion, DelegatedReverseZoneGivesThePtrTarget) {
  FakeZone zone;
  // The alias target contains a slash, which the name rules refuse, so the result can only come
  // from the PTR record behind it.
  zone.cname(reverse_name, PTR, "10.0/25.2.0.192.in-addr.arpa").ptr(reverse_name, "mail.example.net");
  EXPECT_EQ(ask_ptr(zone).result, "mail.example.net");
}

// The last name is the last record's, even when an earlier record carries
// data that is no name at all (here a pointer past the message).
TEST(PtrQuestion, RecordWithoutAValidNameDoesNotHideTheLastRecord) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.responder = testing::answer_each_query([](const testing::Bytes& query) {
      // Type 5 is CNAME. The top two bits of 0xC3 mark a compression pointer, and the remaining 14
      // bits give offset 0x3FF, 1023, far beyond the end of this short message.
      return testing::PacketBuilder::answering(query)
          .raw_answer("", 5, {0xC3, 0xFF})
          .ptr("", "mail.example.net")
          .build();
    });
    EXPECT_EQ(query_ptr("192.0.2.10"), "mail.example.net");
  });
}

struct LastNameCase {
  const char* label;
  std::string first;
  std::string last;
  std::string result;
};

class PtrLastName : public ::testing::TestWithParam<LastNameCase> {};

// With two records the last name wins only when it looks like a host name.
TEST_P(PtrLastName, ReplacesTheFirstOnlyWhenPlausible) {
  FakeZone zone;
  // The order of these calls matters: the second record is the one that may replace the first.
  zone.ptr(reverse_name, GetParam().first).ptr(reverse_name, GetParam().last);
  EXPECT_EQ(ask_ptr(zone).result, GetParam().result);
}

// A refused last name falls back to the first one instead of giving an empty result. "ab.cd" fails
// with five characters and "host.example.123" for its all-digit top label, but a top label of one
// character escapes that check, so "host.example.1" wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, PtrLastName,
    ::testing::Values(
        LastNameCase{"plausible", "first.example.net", "second.example.net", "second.example.net"},
        LastNameCase{"same_name", "first.example.net", "first.example.net", "first.example.net"},
        LastNameCase{"too_short", "first.example.net", "ab.cd", "first.example.net"},
        LastNameCase{"numeric_top_label", "first.example.net", "host.example.123",
                     "first.example.net"},
        LastNameCase{"one_character_top_label_is_not_checked", "first.example.net",
                     "host.example.1", "host.example.1"},
        LastNameCase{"brace", "first.example.net", "{host}.example.net", "first.example.net"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace kalvora::resolver
