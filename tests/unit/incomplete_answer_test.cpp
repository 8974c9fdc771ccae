// Answers that are not whole, or not answers to the question, on the fake
// machine: a datagram larger than the EDNS size asked for, a truncated
// answer whose TCP retry brings nothing, a reply without a question, an
// OPT record's extended response code, and records of names that are not
// on the chain from the name asked. None of them may pass for the whole
// answer in check_host(); the legacy members keep what a truncated answer
// holds.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check_host_scenario_zone.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "resolver/exchange.h"
#include "resolver/rfc_lookups.h"
#include "spf/check_host.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"

namespace kalvora::testing {
namespace {

using resolver::LookupOutcome;

constexpr std::uint16_t type_a = 1;
constexpr std::uint16_t type_txt = 16;

// The machine with a short time-out: a silent peer costs 100 ms of fake
// time.
struct Machine : InstalledFakePlatform {
  Machine() { settings["Veltrane/DNSTimeout"] = "100"; }
};

SpfResult check_host_result(const std::string& ip, const std::string& domain) {
  spf::ResolverCheckHostQuestions questions;
  spf::CheckHostRequest request = spf::mail_from_request(ip, "postmaster@" + domain, "helo.example");
  request.receiver = "receiver.example.net";
  return spf::check_host(questions, request).result;
}

// --- A datagram larger than the 1232 bytes advertised --------------------

const std::string big_spf_record = "v=spf1 ip4:192.0.2.0/24 -all";

// Ten verification records of 295 bytes and the SPF record last: about
// 3 KB, which a server that ignores the advertised size sends in one
// datagram.
Bytes three_kilobyte_txt_answer(const Bytes& query) {
  PacketBuilder answer = PacketBuilder::answering(query);
  for (char c = 'a'; c < 'a' + 10; ++c) {
    answer.txt("", {"verification=" + std::string(242, c), std::string(40, c)});
  }
  answer.txt("", {big_spf_record});
  return answer.build();
}

Bytes two_hundred_fifty_addresses(const Bytes& query) {
  PacketBuilder answer = PacketBuilder::answering(query);
  for (int i = 0; i < 250; ++i) answer.a("", "198.51.100." + std::to_string(i + 1));
  return answer.build();
}

TEST(OversizedDatagram, IsReadWholeByEveryFamily) {
  on_fresh_thread([] {
    Machine machine;
    machine.responder = answer_each_query([](const Bytes& query) {
      return question_type(query) == type_txt ? three_kilobyte_txt_answer(query)
                                              : two_hundred_fifty_addresses(query);
    });
    ASSERT_GT(three_kilobyte_txt_answer(*resolver::build_query("big.example", resolver::QueryType::txt, 1)).size(),
              3000u);
    resolver::RecordLookup txt = resolver::find_txt_records("big.example");
    ASSERT_EQ(txt.values.size(), 11u);
    EXPECT_EQ(txt.values.back(), big_spf_record);
    EXPECT_EQ(check_host_result("192.0.2.3", "big.example"), SpfResult::pass);
    EXPECT_EQ(resolver::find_a_records("many.example").values.size(), 250u);

    DNSClass dns;
    EXPECT_EQ(dns.get_spf_records("big.example"), big_spf_record);
    EXPECT_TRUE(dns.eval_spf("big.example", "192.0.2.3", "", "", ""));
    // 250 addresses and the last one repeated.
    EXPECT_EQ(dns.get_a_records("many.example").size(), 251u);
    EXPECT_EQ(machine.streams_opened, 0) << "nothing was cut, so nothing is asked over TCP";
  });
}

// --- A truncated answer whose TCP retry brings nothing --------------------

// Over UDP the record is cut to "v=spf1 -all" with TC set; over TCP the
// server accepts and never answers (it would have given two records, a
// permerror). Only the names in `truncated` are cut; the zone answers the
// rest whole.
struct TruncatingServer {
  ScenarioZone zone;
  std::vector<std::string> truncated;

  std::vector<Delivery> answer(const Bytes& query) {
    for (const std::string& name : truncated) {
      if (question_name(query) != name) continue;
      PacketBuilder cut = PacketBuilder::answering(query);
      cut.truncated();
      if (question_type(query) == type_txt) cut.txt("", {"v=spf1 -all"});
      if (question_type(query) == type_a) cut.a("", "192.0.2.99");
      return {{FakePlatform::server(), cut.build()}};
    }
    return zone.answer(query);
  }
};

void serve(Machine& machine, TruncatingServer& server) {
  machine.responder = [&server](const Bytes& query) { return server.answer(query); };
  machine.tcp_responder = [](const Bytes&) { return StreamReply{{}, true, std::nullopt}; };
}

TEST(TruncatedWithoutTcp, IsATemporaryErrorForCheckHost) {
  on_fresh_thread([] {
    Machine machine;
    TruncatingServer server;
    server.truncated = {"cut.example", "mx1.cutmx.example"};
    server.zone.txt("cutmx.example", {"v=spf1 mx -all"})
        .mx("cutmx.example", 10, "mx1.cutmx.example");
    serve(machine, server);
    EXPECT_EQ(check_host_result("192.0.2.3", "cut.example"), SpfResult::temperror);
    EXPECT_EQ(exchange_counters().server_failures, 1u);
    EXPECT_EQ(exchange_counters().tcp_retries, 1u);
    // The exchanger's address answer is cut as well: the client might be
    // among the addresses left out.
    EXPECT_EQ(check_host_result("192.0.2.3", "cutmx.example"), SpfResult::temperror);
  });
}

TEST(TruncatedWithoutTcp, LegacyMembersKeepWhatTheTruncatedAnswerHolds) {
  on_fresh_thread([] {
    Machine machine;
    TruncatingServer server;
    server.truncated = {"cut.example", "cuthost.example"};
    serve(machine, server);
    DNSClass dns;
    EXPECT_EQ(dns.get_spf_records("cut.example"), "v=spf1 -all");
    EXPECT_EQ(dns.get_a_records("cuthost.example"), (StringArray{"192.0.2.99", "192.0.2.99"}));
    EXPECT_EQ(exchange_counters().server_failures, 2u);
  });
}

// --- Replies that are no answer to the question ----------------------------

struct NoAnswerCase {
  const char* label;
  std::function<Bytes(const Bytes& query)> reply;
};

class NotAnAnswer : public ::testing::TestWithParam<NoAnswerCase> {};

// Each is a failed exchange: counted as a server failure, never cached
// (the cache is on here, and the question goes out again), and for
// check_host a temporary error rather than "none".
TEST_P(NotAnAnswer, IsAFailedExchange) {
  on_fresh_thread([] {
    Machine machine;
    machine.settings.erase("Veltrane/DNSCacheEntries");
    machine.responder = answer_each_query(GetParam().reply);
    EXPECT_EQ(resolver::find_txt_records("odd.example").outcome, LookupOutcome::failed);
    EXPECT_EQ(resolver::find_txt_records("odd.example").outcome, LookupOutcome::failed);
    EXPECT_EQ(machine.sent.size(), 2u);
    EXPECT_EQ(exchange_counters().server_failures, 2u);
    EXPECT_EQ(exchange_counters().cache_hits, 0u);
    EXPECT_EQ(check_host_result("192.0.2.3", "odd.example"), SpfResult::temperror);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAnAnswer,
    ::testing::Values(
        // NOERROR without a question section: nothing says which question
        // it answers, so it cannot say that the name has no data.
        NoAnswerCase{"noerror_without_question",
                     [](const Bytes& query) {
                       return PacketBuilder::answering(query)
                           .without_question()
                           .authority_soa("example", 3600, 3600)
                           .build();
                     }},
        NoAnswerCase{"nxdomain_without_question",
                     [](const Bytes& query) {
                       return PacketBuilder::answering(query)
                           .without_question()
                           .response_code(3)
                           .build();
                     }},
        // Header code 0, OPT record with extended code 1: BADVERS (16).
        NoAnswerCase{"bad_version",
                     [](const Bytes& query) {
                       return PacketBuilder::answering(query)
                           .txt("", {"v=spf1 +all"})
                           .opt_record(1)
                           .build();
                     }},
        NoAnswerCase{"bad_version_without_records",
                     [](const Bytes& query) {
                       return PacketBuilder::answering(query).opt_record(1).build();
                     }}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(NotAnAnswer, OptRecordWithoutAnExtendedCodeIsAnAnswer) {
  on_fresh_thread([] {
    Machine machine;
    machine.responder = answer_each_query([](const Bytes& query) {
      return PacketBuilder::answering(query).txt("", {"v=spf1 +all"}).opt_record(0).build();
    });
    EXPECT_EQ(resolver::find_txt_records("edns.example").outcome, LookupOutcome::found);
    EXPECT_EQ(exchange_counters().server_failures, 0u);
  });
}

// --- Records of other owners ------------------------------------------------

struct OwnerCase {
  const char* label;
  std::function<void(PacketBuilder&)> records;
  std::vector<std::string> kept;
};

class RecordOwners : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(RecordOwners, OnlyTheNameAskedAndItsCnameChainAnswer) {
  PacketBuilder answer(0x1234, "asked.example", type_txt);
  GetParam().records(answer);
  Bytes message = answer.build();
  auto count = static_cast<std::uint16_t>(message[6] << 8 | message[7]);
  EXPECT_EQ(resolver::decode_txt_records(message, count), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordOwners,
    ::testing::Values(
        OwnerCase{"another_name_only",
                  [](PacketBuilder& p) { p.txt("other.example", {"v=spf1 +all"}); }, {}},
        OwnerCase{"another_name_beside_the_asked_one",
                  [](PacketBuilder& p) {
                    p.txt("other.example", {"v=spf1 +all"}).txt("", {"v=spf1 -all"});
                  },
                  {"v=spf1 -all"}},
        OwnerCase{"the_asked_name_in_other_case",
                  [](PacketBuilder& p) { p.txt("ASKED.Example", {"v=spf1 -all"}); },
                  {"v=spf1 -all"}},
        OwnerCase{"along_a_chain_of_two",
                  [](PacketBuilder& p) {
                    p.cname("", "one.example")
                        .cname("one.example", "two.example")
                        .txt("one.example", {"not at the end"})
                        .txt("two.example", {"v=spf1 -all"})
                        .txt("three.example", {"v=spf1 +all"});
                  },
                  {"v=spf1 -all"}},
        OwnerCase{"a_cname_of_another_name_is_no_link",
                  [](PacketBuilder& p) {
                    p.cname("stray.example", "forged.example").txt("forged.example", {"v=spf1 +all"});
                  },
                  {}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(RecordOwners, CheckHostIgnoresARecordOfAnotherName) {
  on_fresh_thread([] {
    Machine machine;
    machine.responder = answer_each_query([](const Bytes& query) {
      return PacketBuilder::answering(query).txt("other.example", {"v=spf1 +all"}).build();
    });
    EXPECT_EQ(check_host_result("192.0.2.3", "asked.example"), SpfResult::none);
  });
}

}  // namespace
}  // namespace kalvora::testing
