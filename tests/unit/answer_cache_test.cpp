// The answer cache: how long a message may be kept, the bounds and the
// eviction rule, and what the exchange does with it on the fake machine in
// fake time: a held answer sends no datagram and reaches the decoders as
// the accepted one did.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

#include "kalvora/metrics.h"
#include "resolver/answer_cache.h"
#include "resolver/exchange.h"
#include "resolver/question_budget.h"
#include "resolver/settings.h"
#include "spf/spf_record.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora::resolver {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::InstalledFakePlatform;
using testing::PacketBuilder;
using testing::answer_each_query;
using testing::on_fresh_thread;

// The DNS number of an address record. The bare 16 passed as a type further down is TXT.
constexpr std::uint16_t type_a = 1;

// An accepted reply with one address record. The name matters where a test counts bytes, since it
// is part of the message; the cache itself files a reply under the name handed to store(), so the
// default message can stand in for other names.
Bytes a_answer(std::uint32_t ttl, std::string_view name = "host.example.net") {
  return PacketBuilder(0x1234, std::string(name), type_a).ttl(ttl).a("", "192.0.2.1").build();
}

// An empty ttl and a ttl of 0s are different verdicts: empty means the message may not be kept at
// all, while 0s still lets the evaluation that received it use it again.
struct TtlCase {
  const char* label;
  Bytes message;
  std::optional<std::chrono::seconds> ttl;
};

class CacheableTtl : public ::testing::TestWithParam<TtlCase> {};

TEST_P(CacheableTtl, FollowsTheRecordsAndTheSoaMinimum) {
  EXPECT_EQ(cacheable_ttl(GetParam().message), GetParam().ttl);
}

// A TTL set on the builder holds for the records added after it, so the two calls to ttl() have to
// stand before their own records. The answer may live only as long as its shortest record: 300 and
// 20 give 20 s, 5 and 300 give 5 s.
Bytes cname_then_a(std::uint32_t cname_ttl, std::uint32_t a_ttl) {
  return PacketBuilder(1, "alias.example.net", type_a)
      .ttl(cname_ttl)
      .cname("", "host.example.net")
      .ttl(a_ttl)
      .a("host.example.net", "192.0.2.1")
      .build();
}

// Response code 3 says the name does not exist, 0 with no answer record says it has nothing of the
// type. Either way the smaller of the SOA's own TTL and its minimum field counts, up to an hour:
// 3600 and 30 give 30 s, 10 and 900 give 10 s, 86400 twice gives 3600 s.
Bytes negative(std::uint8_t code, std::uint32_t soa_ttl, std::uint32_t minimum) {
  return PacketBuilder(1, "gone.example.net", type_a)
      .response_code(code)
      .authority_soa("example.net", soa_ttl, minimum)
      .build();
}

// alias.example.net CNAME t.example.net, and t.example.net has nothing of
// the type asked (or does not exist): a negative answer behind a CNAME.
Bytes negative_behind_cname(std::uint8_t code, std::uint32_t cname_ttl, std::uint32_t soa_ttl,
                            std::uint32_t minimum) {
  // The question is for TXT, so the CNAME alone does not answer it and the SOA has a say. The
  // smallest of three times wins: a CNAME of 86400 with an SOA of 5 and 900 gives 5 s, a CNAME of
  // 20 with an SOA of 3600 and 600 gives 20 s.
  return PacketBuilder(1, "alias.example.net", 16)
      .response_code(code)
      .ttl(cname_ttl)
      .cname("", "t.example.net")
      .authority_soa("example.net", soa_ttl, minimum)
      .build();
}

// Works on its own copy and expects a size below the message's, as resize() would otherwise pad
// with zeros. The header's record counts stay as they were, so the message still promises a record
// whose last bytes are gone.
Bytes cut_short(Bytes message, std::size_t size) {
  message.resize(size);
  return message;
}

// Positive answers are capped at 86400 s, so a week (604800) is cut to a day, and negative ones at
// 3600 s. A TTL with the top bit set counts as 0, neither as its low bits (16) nor as a huge value
// cut to a day. Eleven bytes are one short of the fixed DNS header. Labels become test names, so
// they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CacheableTtl,
    ::testing::Values(
        TtlCase{"one_record", a_answer(60), 60s},
        TtlCase{"the_smallest_record_ttl", cname_then_a(300, 20), 20s},
        TtlCase{"alias_shorter_than_address", cname_then_a(5, 300), 5s},
        TtlCase{"zero", a_answer(0), 0s},
        TtlCase{"at_most_a_day", a_answer(604800), 86400s},
        TtlCase{"top_bit_reads_as_zero", a_answer(0x80000010u), 0s},
        TtlCase{"nxdomain_soa_minimum", negative(3, 3600, 30), 30s},
        TtlCase{"nxdomain_soa_ttl_when_smaller", negative(3, 10, 900), 10s},
        TtlCase{"no_data_soa_minimum", negative(0, 600, 120), 120s},
        TtlCase{"negative_at_most_an_hour", negative(3, 86400, 86400), 3600s},
        TtlCase{"negative_without_soa_as_zero",
                PacketBuilder(1, "gone.example.net", type_a).response_code(3).build(), 0s},
        TtlCase{"server_failure_never",
                PacketBuilder(1, "host.example.net", type_a).response_code(2).build(),
                std::nullopt},
        TtlCase{"refused_never",
                PacketBuilder(1, "host.example.net", type_a).response_code(5).build(),
                std::nullopt},
        TtlCase{"truncated_never",
                PacketBuilder(1, "host.example.net", type_a).truncated().a("", "192.0.2.1").build(),
                std::nullopt},
        TtlCase{"record_cut_short_never", cut_short(a_answer(60), a_answer(60).size() - 2),
                std::nullopt},
        TtlCase{"soa_cut_short_never", cut_short(negative(3, 60, 60), negative(3, 60, 60).size() - 3),
                std::nullopt},
        TtlCase{"header_only_never", Bytes(11, 0), std::nullopt},
        // RFC 2308, 5: the negative part for the SOA's time, the whole
        // answer no longer than its CNAMEs.
        TtlCase{"no_data_behind_a_day_long_cname", negative_behind_cname(0, 86400, 1, 1), 1s},
        TtlCase{"nxdomain_behind_a_day_long_cname", negative_behind_cname(3, 86400, 1, 1), 1s},
        TtlCase{"no_data_behind_a_short_cname", negative_behind_cname(0, 20, 3600, 600), 20s},
        TtlCase{"soa_ttl_behind_a_cname_when_smaller", negative_behind_cname(0, 86400, 5, 900),
                5s},
        TtlCase{"cname_without_soa_as_zero",
                PacketBuilder(1, "alias.example.net", 16).cname("", "t.example.net").build(), 0s},
        TtlCase{"no_question_never",
                PacketBuilder(1, "gone.example.net", type_a)
                    .without_question()
                    .authority_soa("example.net", 3600, 3600)
                    .build(),
                std::nullopt},
        TtlCase{"bad_version_never",
                PacketBuilder(1, "host.example.net", type_a).a("", "192.0.2.1").opt_record(1).build(),
                std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// The cache is handed the time with every call, so these tests move time by adding to this point
// and never sleep.
const auto t0 = std::chrono::steady_clock::time_point{} + 1000h;
// The mark of a question asked outside an evaluation, in contrast to marks such as {true, 7},
// which carry the number of a running one.
constexpr EvaluationMark no_evaluation{};

// Looks up an address question and copies the held bytes, so that a result can be compared whole
// with a built message or with nullopt. A lookup is not a pure read: it can drop an expired entry
// and it renews an entry's place in the eviction order, so the order of calls in a test matters.
std::optional<Bytes> found(AnswerCache& cache, std::string_view name,
                           std::chrono::steady_clock::time_point now,
                           EvaluationMark evaluation = no_evaluation,
                           std::string_view server = "127.0.0.1") {
  auto message = cache.find(name, type_a, server, now, evaluation);
  if (!message) return std::nullopt;
  return Bytes(message->begin(), message->end());
}

// The lifetime excludes its end: with a TTL of 60 the answer is served at 59 s and no longer at 60
// s. No store follows the late lookup, so the zero counts show that expired entries do not wait
// for a later store to be removed.
TEST(AnswerCache, KeepsAnAnswerForItsTtlOnly) {
  AnswerCache cache;
  cache.store("host.example.net", type_a, "127.0.0.1", a_answer(60), t0, no_evaluation);
  EXPECT_EQ(found(cache, "host.example.net", t0 + 59s), a_answer(60));
  EXPECT_EQ(found(cache, "host.example.net", t0 + 60s), std::nullopt);
  // The expired entry is gone, not only hidden.
  EXPECT_EQ(cache.entry_count(), 0u);
  EXPECT_EQ(cache.byte_count(), 0u);
}

TEST(AnswerCache, KeyIsTheNameWithoutAsciiCaseTheTypeAndTheServer) {
  AnswerCache cache;
  cache.store("Host.Example.NET", type_a, "127.0.0.1", a_answer(60), t0, no_evaluation);
  EXPECT_TRUE(found(cache, "host.example.net", t0));
  EXPECT_TRUE(found(cache, "HOST.EXAMPLE.NET", t0));
  EXPECT_FALSE(found(cache, "host.example.net", t0, no_evaluation, "127.0.0.2"));
  EXPECT_FALSE(found(cache, "host.example.ne", t0));
  EXPECT_FALSE(cache.find("host.example.net", 16, "127.0.0.1", t0, no_evaluation));
  // Zero bytes in a name cannot make it the key of another question: here
  // the name's tail spells the type and the start of the other server.
  std::string tail("\0\0\x01", 3);
  // The length given with the tail is needed: built from the bare literal, the string would end at
  // its first zero byte and be empty. Both questions would then be the same one, and the lookup
  // below would rightly find it.
  cache.store("a.example.net" + tail, type_a, "s", a_answer(60), t0, no_evaluation);
  EXPECT_FALSE(cache.find("a.example.net", type_a, tail + "s", t0, no_evaluation));
  // Letters beyond ASCII are part of the name as they stand.
  cache.store("h\xc9st.example.net", type_a, "127.0.0.1", a_answer(60), t0, no_evaluation);
  // The bytes 0xc9 and 0xe9 differ only in bit 0x20, just as an ASCII capital differs from its
  // small letter. Folding case by that bit without checking for A to Z would merge the two names.
  EXPECT_FALSE(found(cache, "h\xe9st.example.net", t0));
}

TEST(AnswerCache, TtlZeroServesOnlyTheEvaluationThatReceivedIt) {
  AnswerCache cache;
  cache.store("host.example.net", type_a, "127.0.0.1", a_answer(0), t0, no_evaluation);
  EXPECT_EQ(cache.entry_count(), 0u);

  const EvaluationMark seventh{true, 7};
  // The order of the next three lookups is the point. Evaluation 7 is served although the TTL is
  // long over; the lookup by evaluation 8 finds the entry expired and removes it; after that even
  // evaluation 7 has to ask again.
  cache.store("host.example.net", type_a, "127.0.0.1", a_answer(0), t0, seventh);
  EXPECT_TRUE(found(cache, "host.example.net", t0 + 5s, seventh));
  EXPECT_FALSE(found(cache, "host.example.net", t0 + 5s, EvaluationMark{true, 8}));
  EXPECT_FALSE(found(cache, "host.example.net", t0 + 5s, seventh));
}

// The same rule for a TTL that was not zero to begin with: at 2 s an answer with a TTL of 1 is
// over for everyone except the evaluation it was stored under.
TEST(AnswerCache, AnswerExpiringDuringItsEvaluationStaysForIt) {
  AnswerCache cache;
  const EvaluationMark evaluation{true, 3};
  cache.store("host.example.net", type_a, "127.0.0.1", a_answer(1), t0, evaluation);
  EXPECT_TRUE(found(cache, "host.example.net", t0 + 2s, evaluation));
  EXPECT_FALSE(found(cache, "host.example.net", t0 + 2s, no_evaluation));
}

TEST(AnswerCache, UncacheableAnswerDropsTheOneBeforeIt) {
  AnswerCache cache;
  cache.store("host.example.net", type_a, "127.0.0.1", a_answer(60), t0, no_evaluation);
  Bytes failing = PacketBuilder(1, "host.example.net", type_a).response_code(2).build();
  // The first answer still has 59 s to live here, so the miss below cannot come from expiry.
  // Storing a message that may not be kept is not a no-op: it removes what was held for the same
  // question.
  cache.store("host.example.net", type_a, "127.0.0.1", failing, t0 + 1s, no_evaluation);
  EXPECT_FALSE(found(cache, "host.example.net", t0 + 1s));
  EXPECT_EQ(cache.byte_count(), 0u);
}

TEST(AnswerCache, EntryBoundEvictsTheLeastRecentlyUsed) {
  // The byte bound of 1 MiB is far out of reach, so only the bound of three entries can evict. All
  // calls use the same time t0, so the order of use cannot be taken from the clock.
  AnswerCache cache({3, 1 << 20});
  for (const char* name : {"a.example.net", "b.example.net", "c.example.net"}) {
    cache.store(name, type_a, "s", a_answer(60, name), t0, no_evaluation);
  }
  // Using a makes b the least recently used.
  EXPECT_TRUE(cache.find("a.example.net", type_a, "s", t0, no_evaluation));
  cache.store("d.example.net", type_a, "s", a_answer(60, "d.example.net"), t0, no_evaluation);
  EXPECT_EQ(cache.entry_count(), 3u);
  EXPECT_FALSE(cache.find("b.example.net", type_a, "s", t0, no_evaluation));
  for (const char* name : {"a.example.net", "c.example.net", "d.example.net"}) {
    EXPECT_TRUE(cache.find(name, type_a, "s", t0, no_evaluation)) << name;
  }
}

TEST(AnswerCache, ByteBoundHoldsAndAnOversizedAnswerIsNotKept) {
  // Every name below has 14 characters; a key adds the type, the server's
  // length and its one character.
  const std::size_t one_entry =
      a_answer(60, "n0.example.net").size() + 14 + 3 + 1 + entry_overhead_bytes;
  // Room for two and a half entries: two fit and a third has to push one out. The 50 stores go
  // round ten names, and by the time a name returns its earlier entry has long been evicted, so
  // the two left at the end are n8 and n9.
  AnswerCache cache({100, 2 * one_entry + one_entry / 2});
  for (int i = 0; i < 50; ++i) {
    std::string name = "n" + std::to_string(i % 10) + ".example.net";
    cache.store(name, type_a, "s", a_answer(60, name), t0, no_evaluation);
    EXPECT_LE(cache.byte_count(), cache.limits().bytes);
  }
  EXPECT_EQ(cache.entry_count(), 2u);

  Bytes huge = PacketBuilder(1, "big.example.net", 16).txt("", {std::string(250, 'x')}).build();
  // The bound equals the size of the message alone, so it is the key and the fixed overhead that
  // make the entry too large. The entry is then refused outright.
  AnswerCache small({100, huge.size()});
  small.store("big.example.net", 16, "s", huge, t0, no_evaluation);
  EXPECT_EQ(small.entry_count(), 0u);
}

TEST(AnswerCache, TakesMessagesOfAnySize) {
  PacketBuilder builder(1, "long.example.net", 16);
  // One TXT string holds at most 255 bytes, so the size comes from many records: 40 strings of 200
  // characters make at least 8000 bytes. The assertion on 4096 keeps the test from passing on a
  // message that has become small.
  for (int i = 0; i < 40; ++i) builder.txt("", {std::string(200, 'a' + i % 26)});
  Bytes message = builder.build();
  ASSERT_GT(message.size(), 4096u);
  AnswerCache cache;
  cache.store("long.example.net", 16, "s", message, t0, no_evaluation);
  auto held = cache.find("long.example.net", 16, "s", t0, no_evaluation);
  ASSERT_TRUE(held);
  EXPECT_EQ(Bytes(held->begin(), held->end()), message);
}

TEST(AnswerCache, NoEntriesTurnsItOff) {
  AnswerCache cache({0, 1 << 20});
  cache.store("host.example.net", type_a, "s", a_answer(60), t0, no_evaluation);
  EXPECT_EQ(cache.entry_count(), 0u);
  AnswerCache shrinking;
  shrinking.store("host.example.net", type_a, "s", a_answer(60), t0, no_evaluation);
  // Lowering the bound acts at once on what is already held, without waiting for the next store or
  // lookup.
  shrinking.set_limits({0, 1 << 20});
  EXPECT_EQ(shrinking.entry_count(), 0u);
}

// The exchange on the fake machine with the cache turned on.
struct CachingMachine : InstalledFakePlatform {
  // The fake machine starts with the cache off. The base is constructed first, so this assignment
  // comes after the platform is in place and replaces its limits with the default ones.
  CachingMachine() { answer_cache_limits() = AnswerCacheLimits{}; }
  std::uint64_t hits() const { return exchange_counters().cache_hits; }
};

TEST(CachedExchange, TtlSixtyIsNotAskedAgainUntilItHasPassed) {
  on_fresh_thread([] {
    CachingMachine machine;
    machine.responder = answer_each_query([](const Bytes& query) {
      return PacketBuilder::answering(query).ttl(60).a("", "192.0.2.60").build();
    });
    EXPECT_EQ(query_a("sixty.example.net").value, (StringArray{"192.0.2.60", ""}));
    // The clock moves by 59 s and later by 1 s more, which lands exactly on the TTL of 60. The
    // question in between is also spelled in capitals, so it shows the case-blind key at work
    // through the exchange.
    machine.clock += 59s;
    EXPECT_EQ(query_a("SIXTY.example.net").value, (StringArray{"192.0.2.60", ""}));
    EXPECT_EQ(machine.sent.size(), 1u);
    EXPECT_EQ(machine.hits(), 1u);
    EXPECT_EQ(exchange_counters().datagrams_sent, 1u);
    machine.clock += 1s;
    EXPECT_EQ(query_a("sixty.example.net").value, (StringArray{"192.0.2.60", ""}));
    EXPECT_EQ(machine.sent.size(), 2u);
  });
}

TEST(CachedExchange, TtlZeroIsAskedAgainOutsideAnEvaluationAndKeptWithinOne) {
  on_fresh_thread([] {
    CachingMachine machine;
    machine.responder = answer_each_query([](const Bytes& query) {
      return PacketBuilder::answering(query).ttl(0).a("", "192.0.2.50").build();
    });
    query_a("zero.example.net");
    query_a("zero.example.net");
    EXPECT_EQ(machine.sent.size(), 2u);
    {
      // The block ends the evaluation before the next one starts. The two questions inside cost
      // one datagram, bringing the total from 2 to 3, and give the only cache hit of the test; the
      // next evaluation must ask afresh, which makes 4.
      ScopedEvaluation evaluation;
      query_a("zero.example.net");
      EXPECT_EQ(query_a("zero.example.net").value, (StringArray{"192.0.2.50", ""}));
      EXPECT_EQ(machine.sent.size(), 3u);
    }
    {
      ScopedEvaluation next;
      query_a("zero.example.net");
      EXPECT_EQ(machine.sent.size(), 4u);
    }
    EXPECT_EQ(machine.hits(), 1u);
  });
}

TEST(CachedExchange, NegativeAnswerIsKeptForTheSoaMinimum) {
  on_fresh_thread([] {
    CachingMachine machine;
    machine.responder = answer_each_query([](const Bytes& query) {
      return PacketBuilder::answering(query)
          .response_code(3)
          .authority_soa("example.net", 3600, 30)
          .build();
    });
    Asked<StringArray> first = query_a("gone.example.net");
    machine.clock += 29s;
    Asked<StringArray> second = query_a("gone.example.net");
    EXPECT_EQ(machine.sent.size(), 1u);
    // A reply that the name does not exist counts as answered, not as a failure, and the held copy
    // reports it in the same way with no answer records.
    EXPECT_EQ(second.status, ExchangeStatus::answered);
    EXPECT_EQ(second.answer_count, 0u);
    EXPECT_EQ(second.value, first.value);
    machine.clock += 1s;
    query_a("gone.example.net");
    EXPECT_EQ(machine.sent.size(), 2u);
  });
}

// A record added behind the alias is seen once the SOA's second has
// passed, not a day later when the CNAME expires.
TEST(CachedExchange, NoDataBehindACnameIsKeptForTheSoaTtlOnly) {
  on_fresh_thread([] {
    CachingMachine machine;
    bool published = false;
    machine.responder = answer_each_query([&](const Bytes& query) {
      PacketBuilder answer = PacketBuilder::answering(query);
      answer.ttl(86400).cname("", "t.example.net");
      // The CNAME carries a day-long TTL in both forms of the answer and only what follows it
      // changes. The flag is captured by reference, so setting it between the questions changes
      // the zone without a new responder.
      if (published) {
        answer.ttl(1).a("t.example.net", "192.0.2.20");
      } else {
        answer.authority_soa("example.net", 1, 1);
      }
      return answer.build();
    });
    EXPECT_EQ(query_a("alias.example.net").value, StringArray{""});
    published = true;
    machine.clock += 2s;
    EXPECT_EQ(query_a("alias.example.net").value, (StringArray{"192.0.2.20", ""}));
    EXPECT_EQ(machine.sent.size(), 2u);
  });
}

struct FailureCase {
  const char* label;
  std::function<std::vector<testing::Delivery>(const Bytes&)> responder;
};

class FailedExchangeIsNotCached : public ::testing::TestWithParam<FailureCase> {};

// Two datagrams for two questions show both that nothing was kept and that each question went out
// just once. The short time-out matters only to the case where no reply arrives.
TEST_P(FailedExchangeIsNotCached, AndTheQuestionGoesOutAgain) {
  on_fresh_thread([] {
    CachingMachine machine;
    machine.settings["Veltrane/DNSTimeout"] = "100";
    machine.responder = GetParam().responder;
    query_a("fails.example.net");
    query_a("fails.example.net");
    EXPECT_EQ(machine.sent.size(), 2u);
    EXPECT_EQ(machine.hits(), 0u);
  });
}

// Apart from the time-out, each case delivers a reply, so arriving is not enough to be kept. The
// truncated reply with an address could be incomplete, and the one without a question is refused
// although its SOA would allow 3600 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedExchangeIsNotCached,
    ::testing::Values(
        FailureCase{"time_out", [](const Bytes&) { return std::vector<testing::Delivery>{}; }},
        FailureCase{"server_failure", answer_each_query([](const Bytes& query) {
                      return PacketBuilder::answering(query).response_code(2).build();
                    })},
        FailureCase{"truncated_with_records", answer_each_query([](const Bytes& query) {
                      return PacketBuilder::answering(query).truncated().a("", "192.0.2.1").build();
                    })},
        FailureCase{"truncated_empty", answer_each_query([](const Bytes& query) {
                      return PacketBuilder::answering(query).truncated().build();
                    })},
        FailureCase{"no_question", answer_each_query([](const Bytes& query) {
                      return PacketBuilder::answering(query)
                          .without_question()
                          .authority_soa("example.net", 3600, 3600)
                          .build();
                    })},
        FailureCase{"bad_version", answer_each_query([](const Bytes& query) {
                      return PacketBuilder::answering(query).opt_record(1).build();
                    })}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(CachedExchange, HeldAnswerReachesTheDecodersAsTheAcceptedOneDid) {
  on_fresh_thread([] {
    CachingMachine machine;
    machine.responder = answer_each_query([](const Bytes& query) {
      return PacketBuilder::answering(query)
          .txt("", {"v=spf1 ip4:192.0.2.0/24", " -all"})
          .txt("", {"other text"})
          .build();
    });
    AnswerBuffer accepted;
    AnswerBuffer held;
    // Separate buffers let the first result be compared with the second byte for byte. The marker
    // in byte 1 and the current query name are checked as well, because a held answer has to leave
    // the same state behind for the decoders as a received one.
    ASSERT_EQ(run_exchange("spf.example.net", QueryType::txt, 15, accepted),
              ExchangeStatus::answered);
    ASSERT_EQ(run_exchange("spf.example.net", QueryType::txt, 15, held), ExchangeStatus::answered);
    EXPECT_EQ(machine.sent.size(), 1u);
    EXPECT_EQ(held.size, accepted.size);
    EXPECT_EQ(held.bytes, accepted.bytes);
    EXPECT_EQ(held.bytes[1], answer_end_marker);
    EXPECT_EQ(current_query_name(), "spf.example.net");
    // The extractors rewrite the buffer they get; the held copy stays whole.
    std::string record = spf::query_spf_txt("spf.example.net");
    // The second call would differ if the first had altered the held copy. Two empty records would
    // also be equal, hence the check that follows, and the count of one datagram proves that every
    // call here was served from the cache.
    EXPECT_EQ(spf::query_spf_txt("spf.example.net"), record);
    EXPECT_FALSE(record.empty());
    EXPECT_EQ(machine.sent.size(), 1u);
  });
}

TEST(CachedExchange, PlatformPutInPlaceStartsFromAnEmptyCache) {
  on_fresh_thread([] {
    auto answer = answer_each_query([](const Bytes& query) {
      return PacketBuilder::answering(query).ttl(600).a("", "192.0.2.1").build();
    });
    {
      CachingMachine first;
      first.responder = answer;
      query_a("host.example.net");
    }
    // Both machines live on the same thread, and the first is gone before this one is made. The
    // answer has a TTL of 600, so had it survived the change of platform, this machine would have
    // sent nothing.
    CachingMachine second;
    second.responder = answer;
    query_a("host.example.net");
    EXPECT_EQ(second.sent.size(), 1u);
  });
}

TEST(CacheSettings, EntriesAndBytesComeFromTheSettingsFile) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSCacheEntries"] = "12";
    machine.settings["Veltrane/DNSCacheBytes"] = " 65536 ";
    EXPECT_EQ(answer_cache_limits(), (AnswerCacheLimits{12, 65536}));
  });
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    // The fake machine brings settings of its own, including the one that keeps the cache off.
    // With all of them cleared the entries are absent, and absent settings give the default
    // limits.
    machine.settings.clear();
    EXPECT_EQ(answer_cache_limits(), AnswerCacheLimits{});
  });
}

TEST(CacheSettings, BoundTexts) {
  // The fallback of 77 appears in none of the texts, so it shows when a text was rejected. Zero is
  // a valid bound and must not fall back, as it turns the cache off. The whole text has to be a
  // number: 1e3 is not read as 1, and -1 does not wrap round to a huge bound.
  const std::pair<std::optional<std::string>, std::size_t> cases[] = {
      {std::nullopt, 77}, {"", 77},  {"  ", 77}, {"0", 0},  {"4096", 4096},
      {"+12", 12},        {"-1", 77}, {"1e3", 77}, {"ten", 77},
  };
  for (const auto& [text, bound] : cases) {
    EXPECT_EQ(cache_bound_from_setting(text, 77), bound) << text.value_or("(none)");
  }
}

TEST(CacheSettings, NoEntriesSendsEveryQuestion) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSCacheEntries"] = "0";
    machine.responder = answer_each_query([](const Bytes& query) {
      return PacketBuilder::answering(query).ttl(600).a("", "192.0.2.1").build();
    });
    {
      // With a TTL of 600 and a running evaluation, both reasons for keeping an answer are
      // present, yet a bound of zero entries overrides them and the second question is sent as
      // well.
      ScopedEvaluation evaluation;
      query_a("host.example.net");
      query_a("host.example.net");
    }
    EXPECT_EQ(machine.sent.size(), 2u);
  });
}

}  // namespace
}  // namespace kalvora::resolver
