// Decisions made where the request was read, from the caches alone: the
// same decision a worker makes once the answers are held, nothing sent
// while they are not, and a try that needs the network stops at its first
// refused question.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/config.h"
#include "engine/decision.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/zone_runner.h"

namespace kalvora::mta {
namespace {

using testing::FakeZone;
using testing::with_zone;

void fill_zone(FakeZone& zone) {
  zone.txt("pass.example", {"v=spf1 include:_spf.pass.example -all"})
      .txt("_spf.pass.example", {"v=spf1 a:out.pass.example -all"})
      .a("out.pass.example", "192.0.2.1")
      .txt("fail.example", {"v=spf1 mx -all"})
      .mx("fail.example", 10, "mx.fail.example")
      .a("mx.fail.example", "192.0.2.200")
      .txt("soft.example", {"v=spf1 ~all"})
      .txt("_ep.cid.example", {"<ep xmlns=http://ms.net/1><out><m><a>192.0.2.9</a></m></out></ep>"})
      .a("1.2.0.192.bl.test", "127.0.0.2")
      .a("1.2.0.192.wl.test", "127.0.0.5");
}

Request request_from(const std::string& client, const std::string& sender) {
  Request request;
  request.client_address = client;
  request.helo = "helo.example";
  request.sender = sender;
  request.recipient = "postmaster@here.example";
  return request;
}

struct WarmCase {
  const char* label;
  std::string config;
  std::string client;
  std::string sender;
  Outcome outcome;
};

void PrintTo(const WarmCase& c, std::ostream* out) { *out << c.label; }

class DecisionFromCaches : public ::testing::TestWithParam<WarmCase> {};

// Cold: no decision and no datagram. Once a worker's decision on the same
// thread has filled the answer cache, a fresh object decides from it alone,
// exactly as the worker did, header fields included.
TEST_P(DecisionFromCaches, IsTheWorkersDecisionOnceTheAnswersAreHeld) {
  const WarmCase& c = GetParam();
  const ConfigResult parsed = parse_config(c.config);
  ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
  const Config& config = parsed.config;
  const Request request = request_from(c.client, c.sender);
  FakeZone zone;
  fill_zone(zone);
  with_zone(zone, [&](testing::FakePlatform& machine) {
    machine.settings.erase("Veltrane/DNSCacheEntries");
    DNSClass loop_dns;
    EXPECT_FALSE(decide_from_caches(loop_dns, config, request));
    EXPECT_TRUE(machine.sent.empty());

    DNSClass worker_dns;
    const Decision asked = decide(worker_dns, config, request, config.decision_budget);
    EXPECT_EQ(asked.outcome, c.outcome);
    const std::size_t sent = machine.sent.size();

    for (DNSClass* dns : {&loop_dns, &worker_dns}) {
      const auto warm = decide_from_caches(*dns, config, request);
      ASSERT_TRUE(warm);
      EXPECT_EQ(warm->outcome, asked.outcome);
      EXPECT_EQ(checks_summary(*warm), checks_summary(asked));
      EXPECT_EQ(warm->received_spf_field, asked.received_spf_field);
      EXPECT_EQ(warm->spf_results_method, asked.spf_results_method);
      EXPECT_EQ(warm->spf_explanation, asked.spf_explanation);
    }
    EXPECT_EQ(machine.sent.size(), sent);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DecisionFromCaches,
    ::testing::Values(
        WarmCase{"rfc7208_pass_through_include", "spf = rfc7208\n", "192.0.2.1", "a@pass.example", Outcome::pass},
        WarmCase{"rfc7208_fail_after_mx", "spf = rfc7208\n", "192.0.2.1", "a@fail.example", Outcome::spf_fail},
        WarmCase{"rfc7208_softfail", "spf = rfc7208\n", "192.0.2.1", "a@soft.example", Outcome::spf_softfail},
        WarmCase{"rfc7208_none", "spf = rfc7208\n", "192.0.2.1", "a@nothing.example", Outcome::spf_none},
        WarmCase{"legacy_fail", "spf = legacy\n", "192.0.2.1", "a@fail.example", Outcome::spf_fail},
        WarmCase{"block_listed", "blocklist = bl.test 127.0.0.2\n", "192.0.2.1", "a@pass.example",
                 Outcome::blocklisted},
        WarmCase{"allow_listed", "allowlist = wl.test 127.0.0.5\nspf = rfc7208\n", "192.0.2.1",
                 "a@fail.example", Outcome::allowlisted},
        WarmCase{"unlisted_then_spf_fail", "allowlist = wl.test 127.0.0.5\nblocklist = bl.test 127.0.0.2\n",
                 "192.0.2.77", "a@pass.example", Outcome::spf_fail},
        WarmCase{"callerid_fail", "spf = off\ncallerid = legacy\n", "192.0.2.1", "a@cid.example",
                 Outcome::callerid_fail}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The block list is cold, the SPF answers are warm: the try ends at the
// list's refused question and does not even look the SPF answers up.
TEST(DecisionFromCachesCold, StopsAtTheFirstQuestionThatNeedsTheNetwork) {
  const ConfigResult parsed = parse_config("blocklist = bl.test 127.0.0.2\nspf = rfc7208\n");
  ASSERT_TRUE(parsed.errors.empty());
  const Request request = request_from("192.0.2.1", "a@pass.example");
  FakeZone zone;
  fill_zone(zone);
  with_zone(zone, [&](testing::FakePlatform& machine) {
    machine.settings.erase("Veltrane/DNSCacheEntries");
    DNSClass warm;
    EXPECT_EQ(warm.check_mail_from("192.0.2.1", "a@pass.example", "helo.example").result, SpfResult::pass);
    const std::size_t sent = machine.sent.size();
    const std::uint64_t hits = exchange_counters().cache_hits;
    DNSClass loop_dns;
    EXPECT_FALSE(decide_from_caches(loop_dns, parsed.config, request));
    EXPECT_EQ(exchange_counters().cache_hits, hits);
    EXPECT_EQ(machine.sent.size(), sent);
    EXPECT_EQ(exchange_counters().failed_questions, 0u) << "a refusal is no DNS failure";
  });
}

}  // namespace
}  // namespace kalvora::mta
