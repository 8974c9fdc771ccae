/*
 * Checks the admission rules with made-up instants and hand-built tables of held connections, so
 * no test sleeps or opens a socket. A table of cases drives the choice between admitting, evicting
 * and refusing a client. Plain tests then pin the arithmetic behind the limits, the throttled log
 * line, the listener's rest and the bound on unsent answers, mostly at the exact edges where each
 * result flips.
 */
#include "policyd/admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kalvora::mta {
namespace {

using namespace std::chrono_literals;

// The clock's epoch; the tests only add offsets to it, so results don't depend on when they run.
const AdmissionClock::time_point t0{};

struct AdmissionCase {
  const char* name;
  // Each entry is id, client address, deciding, idle since; an earlier instant means idle for
  // longer.
  std::vector<HeldConnection> held;
  const char* client;
  AdmissionLimits limits;
  bool admit;
  // Empty both when a place is free and when the client is refused, so `admit` has to be checked
  // as well.
  std::optional<std::uint64_t> evict;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AdmissionCase.
void PrintTo(const AdmissionCase& c, std::ostream* out) { *out << c.name; }

class AdmitClient : public testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmitClient, PicksThePlace) {
  const auto& c = GetParam();
  const Admission admission = admit_client(c.held, c.client, c.limits);
  EXPECT_EQ(admission.admit, c.admit);
  EXPECT_EQ(admission.evict, c.evict);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AdmitClient,
    testing::Values(
        AdmissionCase{"room_left", {{1, "192.0.2.1", false, t0}}, "192.0.2.2", {2, 2}, true, std::nullopt},
        AdmissionCase{"full_evicts_the_longest_idle",
                      {{1, "192.0.2.1", false, t0 + 5s}, {2, "192.0.2.2", false, t0 + 1s},
                       {3, "192.0.2.3", false, t0 + 9s}},
                      "192.0.2.4", {3, 3}, true, 2},
        AdmissionCase{"deciding_connections_never_give_way",
                      {{1, "192.0.2.1", true, t0}, {2, "192.0.2.2", false, t0 + 7s}}, "192.0.2.4", {2, 2}, true,
                      2},
        AdmissionCase{"all_deciding_refuses",
                      {{1, "192.0.2.1", true, t0}, {2, "192.0.2.2", true, t0}}, "192.0.2.4", {2, 2}, false,
                      std::nullopt},
        // A flooding address pays with its own connections, not the others'.
        AdmissionCase{"share_used_evicts_its_own",
                      {{1, "192.0.2.9", false, t0}, {2, "192.0.2.1", false, t0 + 3s},
                       {3, "192.0.2.1", false, t0 + 2s}},
                      "192.0.2.1", {10, 2}, true, 3},
        AdmissionCase{"share_used_all_deciding_refuses",
                      {{1, "192.0.2.9", false, t0}, {2, "192.0.2.1", true, t0}, {3, "192.0.2.1", true, t0}},
                      "192.0.2.1", {10, 2}, false, std::nullopt},
        // Unix socket peers share no address: only the table's size counts.
        AdmissionCase{"unix_peers_have_no_share",
                      {{1, "", false, t0}, {2, "", false, t0 + 1s}}, "", {3, 1}, true, std::nullopt},
        AdmissionCase{"unix_peers_full", {{1, "", false, t0 + 4s}, {2, "", false, t0 + 1s}}, "", {2, 1}, true, 2}),
    [](const testing::TestParamInfo<AdmissionCase>& row) { return std::string(row.param.name); });

TEST(ConnectionCapacity, FollowsTheOpenFileLimit) {
  // The configured number while descriptors suffice; fewer, never none,
  // when the limit leaves less.
  EXPECT_EQ(connection_capacity(1000, 8, 1 << 20), 1000u);
  EXPECT_EQ(connection_capacity(1000, 8, 256), 256 - reserved_descriptors(8));
  EXPECT_EQ(connection_capacity(1000, 8, 10), 1u);
  EXPECT_GT(reserved_descriptors(16), reserved_descriptors(1));
}

TEST(ConnectionCapacity, PerClientShare) {
  // Zero picks half the capacity, but at least one; a configured number is capped at the capacity.
  EXPECT_EQ(per_client_limit(0, 1000), 500u);
  EXPECT_EQ(per_client_limit(0, 1), 1u);
  EXPECT_EQ(per_client_limit(40, 1000), 40u);
  EXPECT_EQ(per_client_limit(5000, 1000), 1000u);
}

TEST(ThrottledWarning, OneLinePerInterval) {
  ThrottledWarning warning(60s);
  EXPECT_EQ(warning.occurred(t0, "out"), "out");
  for (int i = 0; i < 40000; ++i) EXPECT_EQ(warning.occurred(t0 + 1s, "out"), std::nullopt);
  EXPECT_EQ(warning.occurred(t0 + 59s, "out"), std::nullopt);
  // The interval's end is inclusive, and the count covers the 40000 repeats plus the one at 59 s.
  // Printing resets it, so the line at 200 s carries no count.
  EXPECT_EQ(warning.occurred(t0 + 60s, "out"), "out (40001 more since the last such line)");
  EXPECT_EQ(warning.occurred(t0 + 200s, "out"), "out");
}

TEST(ListenerRest, RestsUntilADescriptorFreesOrTheRetry) {
  ListenerRest rest(1s);
  EXPECT_FALSE(rest.resting(t0));
  rest.out_of_descriptors(t0);
  EXPECT_TRUE(rest.resting(t0 + 500ms));
  EXPECT_EQ(rest.until(), t0 + 1s);
  EXPECT_FALSE(rest.resting(t0 + 1s));
  rest.out_of_descriptors(t0 + 2s);
  // A freed descriptor ends the rest at once and clears its deadline, without waiting for the
  // retry at 3 s.
  rest.descriptor_freed();
  EXPECT_FALSE(rest.resting(t0 + 2s));
  EXPECT_EQ(rest.until(), std::nullopt);
}

TEST(UnsentAnswers, StopReadingPastTheBound) {
  EXPECT_TRUE(may_read_more(0));
  EXPECT_TRUE(may_read_more(max_unsent_answer_bytes - 1));
  // The bound itself already stops reading.
  EXPECT_FALSE(may_read_more(max_unsent_answer_bytes));
}

}  // namespace
}  // namespace kalvora::mta
