// How long every cache level above the exchange remembers: an answer no
// longer than its TTL (a negative one its SOA's negative TTL), and an answer
// or verdict that a failed question touched not beyond the call that made
// it. The zone changes between calls; the fake clock moves past the TTL.
// The answer cache stays off (the fake machine's default), so every level
// in front of it is tested on its own.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "kalvora/spf_result.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/zone_runner.h"
#include "text/text_rules.h"

namespace kalvora {
namespace {

using testing::FakeZone;
using testing::with_zone;

constexpr auto A = FakeZone::type_a;
constexpr auto MX = FakeZone::type_mx;
constexpr auto PTR = FakeZone::type_ptr;
constexpr auto TXT = FakeZone::type_txt;

const std::string client_reverse = "1.2.0.192.in-addr.arpa";
const std::string listing = "1.2.0.192.bl.test";

// One question of the component: `ask(dns, 0)` asks about the name under
// test, `ask(dns, n)` for n > 0 about other names, which push the first one
// out of every memo so that the rings must answer.
struct Question {
  std::string name;
  std::uint16_t type;
  std::function<std::string(DNSClass&, int)> ask;
};

std::string numbered(const std::string& name, int n) {
  // A prefix of the first label: the other name shares no label with it
  // (has_mx asks the last two labels too).
  return n == 0 ? name : "n" + std::to_string(n) + "-" + name;
}

Question a_records() {
  return {"host.example.com", A, [](DNSClass& dns, int n) {
            return text::join_with_commas(dns.get_a_records(numbered("host.example.com", n)));
          }};
}
Question mx_records() {
  return {"example.com", MX,
          [](DNSClass& dns, int n) { return dns.get_rr_mx_comma(numbered("example.com", n)); }};
}
Question best_mx() {
  return {"example.com", MX,
          [](DNSClass& dns, int n) { return dns.MX_Query(numbered("example.com", n)); }};
}
Question has_mx() {
  return {"example.com", MX, [](DNSClass& dns, int n) {
            return std::string(dns.has_mx(numbered("example.com", n)) ? "true" : "false");
          }};
}
Question ptr_query() {
  return {client_reverse, PTR, [](DNSClass& dns, int n) {
            return dns.PTR_Query("192.0.2." + std::to_string(1 + n * 10));
          }};
}
Question spf_record() {
  return {"example.com", TXT,
          [](DNSClass& dns, int n) { return dns.get_spf_records(numbered("example.com", n)); }};
}
std::string list_answer(DNSClass& dns, int n, bool allow) {
  std::string host = "192.0.2." + std::to_string(1 + n * 10);
  return allow ? dns.lookup_rwl(host, "bl.test") : dns.lookup_rbl(host, "bl.test");
}
Question block_list() {
  return {listing, A, [](DNSClass& dns, int n) { return list_answer(dns, n, false); }};
}
Question allow_list() {
  return {listing, A, [](DNSClass& dns, int n) { return list_answer(dns, n, true); }};
}
Question legacy_spf_verdict() {
  return {"example.com", TXT, [](DNSClass& dns, int n) {
            return std::string(dns.eval_spf(numbered("example.com", n), "192.0.2.1", "", "", "")
                                   ? "true"
                                   : "false");
          }};
}
Question rfc_spf_verdict() {
  return {"example.com", TXT, [](DNSClass& dns, int n) {
            return std::string(spf_result_name(
                dns.check_host("192.0.2.1", numbered("example.com", n), "a@example.com",
                               "helo.example.com")
                    .result));
          }};
}

struct ExpiryCase {
  const char* label;
  Question question;
  std::function<void(FakeZone&)> before;
  std::function<void(FakeZone&)> change;
  std::string old_answer;
  std::string new_answer;
  /// Whether a level behind the memos (a ring, a no-answer list) keeps the
  /// answer too; where none does, ten other questions make it asked again.
  bool kept_past_memos = true;
};

class AnswerExpiry : public ::testing::TestWithParam<ExpiryCase> {};

// Within the TTL of 2 s the old answer stands and the name is not asked
// again, from the memos or, after ten other questions, from the rings; a
// second later the changed zone is seen.
TEST_P(AnswerExpiry, TheChangedZoneIsSeenOnceTheTtlIsOver) {
  const ExpiryCase& c = GetParam();
  for (int others : {0, 10}) {
    if (others != 0 && !c.kept_past_memos) continue;
    SCOPED_TRACE(others == 0 ? "memos" : "rings");
    FakeZone zone;
    zone.ttl(2).negative_ttl(2);
    c.before(zone);
    with_zone(zone, [&](testing::FakePlatform& machine) {
      DNSClass dns;
      auto ask_after_others = [&] {
        for (int n = 1; n <= others; ++n) c.question.ask(dns, n);
        return c.question.ask(dns, 0);
      };
      EXPECT_EQ(c.question.ask(dns, 0), c.old_answer);
      int asked = zone.asked(c.question.name, c.question.type);
      c.change(zone);
      machine.clock += std::chrono::seconds(1);
      EXPECT_EQ(ask_after_others(), c.old_answer);
      EXPECT_EQ(zone.asked(c.question.name, c.question.type), asked) << "within the TTL";
      machine.clock += std::chrono::seconds(2);
      EXPECT_EQ(ask_after_others(), c.new_answer);
    });
  }
}

void no_change(FakeZone&) {}

INSTANTIATE_TEST_SUITE_P(
    Levels, AnswerExpiry,
    ::testing::Values(
        ExpiryCase{"address_changed", a_records(),
                   [](FakeZone& z) { z.a("host.example.com", "192.0.2.1"); },
                   [](FakeZone& z) { z.remove("host.example.com", A).a("host.example.com", "192.0.2.2"); },
                   "192.0.2.1,192.0.2.1", "192.0.2.2,192.0.2.2", false},
        ExpiryCase{"address_added", a_records(), no_change,
                   [](FakeZone& z) { z.a("host.example.com", "192.0.2.2"); }, "",
                   "192.0.2.2,192.0.2.2"},
        ExpiryCase{"mail_exchanger_added", mx_records(), no_change,
                   [](FakeZone& z) { z.mx("example.com", 10, "mx.example.com"); }, "",
                   "mx.example.com,mx.example.com"},
        ExpiryCase{"best_mail_exchanger_changed", best_mx(),
                   [](FakeZone& z) { z.mx("example.com", 10, "old.example.com"); },
                   [](FakeZone& z) { z.remove("example.com", MX).mx("example.com", 10, "new.example.com"); },
                   "old.example.com", "new.example.com", false},
        ExpiryCase{"mail_exchanger_removed", has_mx(),
                   [](FakeZone& z) { z.mx("example.com", 10, "mx.example.com"); },
                   [](FakeZone& z) { z.remove("example.com", MX); }, "true", "false"},
        ExpiryCase{"reverse_name_added", ptr_query(), no_change,
                   [](FakeZone& z) { z.ptr(client_reverse, "mail.example.com"); }, "",
                   "mail.example.com"},
        ExpiryCase{"spf_record_published", spf_record(), no_change,
                   [](FakeZone& z) { z.txt("example.com", {"v=spf1 -all"}); }, "",
                   "v=spf1 -all", false},
        ExpiryCase{"client_added_to_block_list", block_list(), no_change,
                   [](FakeZone& z) { z.a(listing, "127.0.0.2"); }, "", "127.0.0.2"},
        ExpiryCase{"client_removed_from_allow_list", allow_list(),
                   [](FakeZone& z) { z.a(listing, "127.0.0.2"); },
                   [](FakeZone& z) { z.remove(listing, A); }, "127.0.0.2", ""},
        ExpiryCase{"legacy_verdict_record_changed", legacy_spf_verdict(),
                   [](FakeZone& z) { z.txt("example.com", {"v=spf1 ip4:192.0.2.9 -all"}); },
                   [](FakeZone& z) { z.remove("example.com", TXT).txt("example.com", {"v=spf1 ip4:192.0.2.1 -all"}); },
                   "false", "true"},
        ExpiryCase{"rfc_verdict_record_changed", rfc_spf_verdict(),
                   [](FakeZone& z) { z.txt("example.com", {"v=spf1 ip4:192.0.2.9 -all"}); },
                   [](FakeZone& z) { z.remove("example.com", TXT).txt("example.com", {"v=spf1 ip4:192.0.2.1 -all"}); },
                   "fail", "pass"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct OutageCase {
  const char* label;
  Question question;
  /// The zone once it answers; `silent` names the question that does not
  /// answer during the outage.
  std::function<void(FakeZone&)> zone;
  std::string silent_name;
  std::uint16_t silent_type;
  std::string during_outage;
  std::string after_outage;
};

class Outage : public ::testing::TestWithParam<OutageCase> {};

// What a question that timed out made is used for nothing after the call:
// the next call, with DNS back, gives the true answer at once, and the
// counters tell the host which call a failure touched.
TEST_P(Outage, NothingMadeDuringItOutlivesTheCall) {
  const OutageCase& c = GetParam();
  FakeZone zone;
  c.zone(zone);
  zone.silent(c.silent_name, c.silent_type);
  with_zone(zone, [&](testing::FakePlatform&) {
    DNSClass dns;
    std::uint64_t failed_before = exchange_counters().failed_questions;
    EXPECT_EQ(c.question.ask(dns, 0), c.during_outage);
    EXPECT_GT(exchange_counters().failed_questions, failed_before);
    EXPECT_EQ(c.question.ask(dns, 0), c.during_outage) << "still out";
    zone.answering(c.silent_name, c.silent_type);
    failed_before = exchange_counters().failed_questions;
    EXPECT_EQ(c.question.ask(dns, 0), c.after_outage);
    EXPECT_EQ(exchange_counters().failed_questions, failed_before);
  });
}

void spf_record_of_example(FakeZone& z, const std::string& record) {
  z.txt("example.com", {record});
}

INSTANTIATE_TEST_SUITE_P(
    Levels, Outage,
    ::testing::Values(
        OutageCase{"addresses", a_records(),
                   [](FakeZone& z) { z.a("host.example.com", "192.0.2.1"); }, "host.example.com",
                   A, "", "192.0.2.1,192.0.2.1"},
        OutageCase{"mail_exchangers", mx_records(),
                   [](FakeZone& z) { z.mx("example.com", 10, "mx.example.com"); }, "example.com",
                   MX, "", "mx.example.com,mx.example.com"},
        OutageCase{"mail_exchanger_presence", has_mx(),
                   [](FakeZone& z) { z.mx("example.com", 10, "mx.example.com"); }, "example.com",
                   MX, "false", "true"},
        OutageCase{"reverse_name", ptr_query(),
                   [](FakeZone& z) { z.ptr(client_reverse, "mail.example.com"); }, client_reverse,
                   PTR, "", "mail.example.com"},
        OutageCase{"spf_record", spf_record(),
                   [](FakeZone& z) { spf_record_of_example(z, "v=spf1 -all"); }, "example.com", TXT,
                   "", "v=spf1 -all"},
        OutageCase{"block_list", block_list(), [](FakeZone& z) { z.a(listing, "127.0.0.2"); },
                   listing, A, "", "127.0.0.2"},
        OutageCase{"allow_list", allow_list(), [](FakeZone& z) { z.a(listing, "127.0.0.2"); },
                   listing, A, "", "127.0.0.2"},
        // The legacy Boolean cannot tell a time-out from a fail; the
        // counters can, and nothing keeps the False.
        OutageCase{"legacy_verdict_with_silent_a_term", legacy_spf_verdict(),
                   [](FakeZone& z) {
                     spf_record_of_example(z, "v=spf1 a:out.example.com -all");
                     z.a("out.example.com", "192.0.2.1");
                   },
                   "out.example.com", A, "false", "true"},
        // A ptr term whose question fails matches nothing (RFC 7208 5.5):
        // fail, but not kept.
        OutageCase{"rfc_verdict_with_silent_ptr", rfc_spf_verdict(),
                   [](FakeZone& z) {
                     spf_record_of_example(z, "v=spf1 ptr -all");
                     z.ptr(client_reverse, "mail.example.com");
                     z.a("mail.example.com", "192.0.2.1");
                   },
                   client_reverse, PTR, "fail", "pass"},
        OutageCase{"rfc_verdict_with_silent_a_term", rfc_spf_verdict(),
                   [](FakeZone& z) {
                     spf_record_of_example(z, "v=spf1 a:out.example.com -all");
                     z.a("out.example.com", "192.0.2.1");
                   },
                   "out.example.com", A, "temperror", "pass"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

}  // namespace
}  // namespace kalvora
