// The answer rings: the rotation of writes and the three searches, each
// scanning from slot 0 and ending at the first slot that decides.

#include "component/answer_ring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kalvora::component {
namespace {

// Gives keys such as "k0" to "k50", so a slot's content tells which write put it there.
std::string numbered(const char* prefix, int i) {
  std::string text(prefix);
  text += std::to_string(i);
  return text;
}

TEST(AnswerRing, FiftySecondWriteReplacesSlotZero) {
  PtrRing ring;
  for (int i = 0; i < 51; ++i) ring.write({numbered("k", i), numbered("h", i)});
  // The ring has 51 slots, 0 to 50, so after 51 writes the counter has wrapped: it names the slot
  // that the next write replaces.
  EXPECT_EQ(ring.write_counter(), 0);
  ring.write({"k51", "h51"});
  EXPECT_EQ(ring.write_counter(), 1);
  EXPECT_EQ(ring.slot(0).key, "k51");
  // The overwritten key is gone, while the last slot still holds its entry; the scan must run
  // through to slot 50 to find it.
  EXPECT_EQ(find_key_slot(ring, "k0"), std::nullopt);
  EXPECT_EQ(find_key_slot(ring, "k50"), 50u);
}

TEST(AnswerRing, FullRingWithoutTheKeyIsAMiss) {
  HasMxRing ring;
  // Fills each slot with a nonempty key, so no empty key ends the scan early and the search has to
  // stop at the end of the ring by itself.
  for (int i = 0; i < 51; ++i) ring.write({numbered("d", i), true});
  EXPECT_EQ(find_key_slot(ring, "elsewhere"), std::nullopt);
  EXPECT_EQ(find_key_slot(ring, ""), std::nullopt) << "no slot is fresh any more";
}

TEST(AnswerRing, SlotsNotYetWrittenReadAsFresh) {
  HasMxRing ring;
  ring.write({"d0", true});
  // A written entry may have an empty key. It looks like a fresh slot to a key search, but its
  // answer is true, where a fresh slot has false.
  ring.write({"", true});
  EXPECT_TRUE(ring.slot(1).answer);
  for (std::size_t i = 2; i < ring_slots; ++i) {
    EXPECT_EQ(ring.slot(i).key, "") << i;
    EXPECT_FALSE(ring.slot(i).answer) << i;
  }
  PolicyRing policies;
  EXPECT_EQ(policies.slot(50).kind, 0);
  // An unwritten slot holds empty strings and kind 0, so this question matches slot 0 of a new
  // ring. A hit therefore does not prove that something was written there.
  EXPECT_EQ(find_policy_slot(policies, "", "", 0), 0u);
}

struct KeyCase {
  const char* label;
  std::vector<KeyedEntry<std::string>> written;
  std::string asked;
  // No value means a miss. A hit on a fresh slot is still a slot number, so the caller has to look
  // at the entry to tell the two apart.
  std::optional<std::size_t> slot;
};

class FindKeySlot : public ::testing::TestWithParam<KeyCase> {};

// In each slot the comparison with the asked key comes before the check for an empty key. Asking
// for "" therefore returns the first slot with an empty key, while another key ends there as a
// miss.
TEST_P(FindKeySlot, FirstSlotWithTheKeyWhileNoEmptyKeyComesFirst) {
  PtrRing ring;
  for (const auto& entry : GetParam().written) ring.write(entry);
  EXPECT_EQ(find_key_slot(ring, GetParam().asked), GetParam().slot);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FindKeySlot,
    ::testing::Values(
        KeyCase{"hit", {{"192.0.2.1", "a.example"}, {"192.0.2.2", "b.example"}}, "192.0.2.2", 1},
        KeyCase{"empty_answer_is_a_hit", {{"192.0.2.1", ""}}, "192.0.2.1", 0},
        KeyCase{"duplicate_gives_the_lower_slot",
                {{"192.0.2.9", "x"}, {"192.0.2.1", "old"}, {"192.0.2.1", "new"}}, "192.0.2.1", 1},
        KeyCase{"letter_case_differs", {{"Host.Example", "x"}}, "host.example", std::nullopt},
        KeyCase{"fresh_slot_ends_the_scan", {{"192.0.2.1", "x"}}, "192.0.2.7", std::nullopt},
        KeyCase{"empty_key_hits_the_first_fresh_slot", {{"192.0.2.1", "x"}}, "", 1},
        KeyCase{"empty_key_on_a_new_ring", {}, "", 0},
        KeyCase{"empty_key_written_hides_what_follows",
                {{"192.0.2.1", "x"}, {"", "blank"}, {"192.0.2.3", "y"}}, "192.0.2.3", std::nullopt},
        KeyCase{"empty_key_written_is_found", {{"192.0.2.1", "x"}, {"", "blank"}}, "", 1}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct ListCase {
  const char* label;
  std::vector<ListEntry> written;
  std::string host;
  std::string zone;
  // This search returns the answer itself and not a slot, so the empty string stands for a miss.
  std::string answer;
};

class FindListAnswer : public ::testing::TestWithParam<ListCase> {};

TEST_P(FindListAnswer, FirstNonEmptyAnswerForHostAndZone) {
  ListRing ring;
  for (const auto& entry : GetParam().written) ring.write(entry);
  EXPECT_EQ(find_list_answer(ring, GetParam().host, GetParam().zone), GetParam().answer);
}

// The scan ends at an entry whose host and zone are both empty. With an empty host but zone
// "bl.example" it continues, and the entry in slot 1 is found.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindListAnswer,
    ::testing::Values(
        ListCase{"hit", {{"192.0.2.1", "bl.example", "127.0.0.2"}}, "192.0.2.1", "bl.example",
                 "127.0.0.2"},
        ListCase{"empty_answer_is_never_a_hit", {{"192.0.2.1", "bl.example", ""}}, "192.0.2.1",
                 "bl.example", ""},
        ListCase{"empty_answer_passed_over_for_a_later_one",
                 {{"192.0.2.1", "bl.example", ""}, {"192.0.2.1", "bl.example", "127.0.0.4"}},
                 "192.0.2.1", "bl.example", "127.0.0.4"},
        ListCase{"duplicate_gives_the_first",
                 {{"192.0.2.1", "bl.example", "127.0.0.2"}, {"192.0.2.1", "bl.example", "127.0.0.3"}},
                 "192.0.2.1", "bl.example", "127.0.0.2"},
        ListCase{"other_zone", {{"192.0.2.1", "bl.example", "127.0.0.2"}}, "192.0.2.1",
                 "wl.example", ""},
        ListCase{"letter_case_differs", {{"192.0.2.1", "BL.example", "127.0.0.2"}}, "192.0.2.1",
                 "bl.example", ""},
        ListCase{"all_empty_entry_hides_what_follows",
                 {{"", "", ""}, {"192.0.2.1", "bl.example", "127.0.0.2"}}, "192.0.2.1",
                 "bl.example", ""},
        ListCase{"empty_host_with_a_zone_does_not_end_the_scan",
                 {{"", "bl.example", ""}, {"192.0.2.1", "bl.example", "127.0.0.2"}}, "192.0.2.1",
                 "bl.example", "127.0.0.2"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct PolicyCase {
  const char* label;
  std::vector<PolicyEntry> written;
  std::string domain;
  std::string address;
  // Part of the key: the same domain and address may have separate verdicts under kinds 1 and 2.
  std::int16_t kind;
  std::optional<std::size_t> slot;
};

class FindPolicySlot : public ::testing::TestWithParam<PolicyCase> {};

// The verdict plays no part in the match, so a stored false is a hit like a stored true; the
// caller reads it from the slot.
TEST_P(FindPolicySlot, FirstSlotWithDomainAddressAndKind) {
  PolicyRing ring;
  for (const auto& entry : GetParam().written) ring.write(entry);
  EXPECT_EQ(find_policy_slot(ring, GetParam().domain, GetParam().address, GetParam().kind),
            GetParam().slot);
}

// In the last case empty domain and address are found because kind 1 was written with them. In the
// case of the other kind, slot 0 differs from the question in the kind alone, and the scan moves
// on to slot 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindPolicySlot,
    ::testing::Values(
        PolicyCase{"hit", {{"example.com", "192.0.2.1", 1, true}}, "example.com", "192.0.2.1", 1, 0},
        PolicyCase{"false_verdict_is_a_hit", {{"example.com", "192.0.2.1", 2, false}},
                   "example.com", "192.0.2.1", 2, 0},
        PolicyCase{"other_kind_is_passed_over",
                   {{"example.com", "192.0.2.1", 1, true}, {"example.com", "192.0.2.1", 2, false}},
                   "example.com", "192.0.2.1", 2, 1},
        PolicyCase{"duplicate_gives_the_lower_slot",
                   {{"a.example", "192.0.2.9", 1, true},
                    {"example.com", "192.0.2.1", 1, false},
                    {"example.com", "192.0.2.1", 1, true}},
                   "example.com", "192.0.2.1", 1, 1},
        PolicyCase{"letter_case_differs", {{"Example.com", "192.0.2.1", 1, true}}, "example.com",
                   "192.0.2.1", 1, std::nullopt},
        PolicyCase{"fresh_slot_ends_the_scan", {{"example.com", "192.0.2.1", 1, true}},
                   "example.org", "192.0.2.1", 1, std::nullopt},
        PolicyCase{"empty_domain_and_address_are_keys", {{"", "", 1, true}}, "", "", 1, 0}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace kalvora::component
