// The answer cache that the threads of a process share, behind each
// thread's own: what one thread learnt another is answered with, without a
// datagram, for the answer's TTL and no longer; what must not outlive an
// evaluation or a failed exchange is never shared; the bounds hold; a
// fake network is never answered with what another network taught.
//
// The threads of a test take turns on one fake machine (a fake machine is
// not made for two threads at once), each on a fresh thread, so that its
// own cache starts empty; where they run at once, only one of them uses
// the machine while the others only read it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "kalvora/answer_sharing.h"
#include "kalvora/metrics.h"
#include "resolver/exchange.h"
#include "resolver/question_budget.h"
#include "resolver/shared_answer_cache.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora::resolver {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::FakePlatform;
using testing::PacketBuilder;
using testing::answer_each_query;
using testing::on_fresh_thread;

constexpr std::uint16_t type_a = 1;

// A fake machine with the thread caches on, and a cache its threads share.
struct SharingMachine : FakePlatform {
  explicit SharingMachine(SharedAnswerCacheLimits limits = {})
      : shared(std::make_shared<SharedAnswerCache>(limits)) {
    settings["Veltrane/DNSCacheEntries"] = "4096";
    settings["Veltrane/DNSTimeout"] = "100";
  }

  // Runs `part` on a fresh thread of the machine that shares `shared`;
  // what it counted is returned.
  ExchangeCounters on_a_worker(const std::function<void()>& part) {
    ExchangeCounters counted;
    on_fresh_thread([&] {
      platform::ScopedPlatform scope(*this);
      share_answers_on_this_thread(shared);
      part();
      counted = exchange_counters();
    });
    return counted;
  }

  // A worker asks `name` once; the datagrams it sent.
  std::uint64_t worker_asks(const std::string& name) {
    return on_a_worker([&] { query_a(name); }).datagrams_sent;
  }

  std::shared_ptr<SharedAnswerCache> shared;
};

auto answers_with_ttl(std::uint32_t ttl) {
  return answer_each_query([ttl](const Bytes& query) {
    return PacketBuilder::answering(query).ttl(ttl).a("", "192.0.2.7").build();
  });
}

TEST(SharedAnswerCache, WhatOneThreadLearntAnswersAnotherWithoutADatagram) {
  SharingMachine machine;
  machine.responder = answers_with_ttl(300);
  EXPECT_EQ(machine.worker_asks("host.example.net"), 1u);
  ExchangeCounters second = machine.on_a_worker([] {
    Asked<StringArray> asked = query_a("HOST.example.net");
    EXPECT_EQ(asked.status, ExchangeStatus::answered);
    EXPECT_EQ(asked.value, (StringArray{"192.0.2.7", ""}));
  });
  EXPECT_EQ(second.datagrams_sent, 0u);
  EXPECT_EQ(second.cache_hits, 1u);
  EXPECT_EQ(machine.sent.size(), 1u);
  EXPECT_EQ(machine.shared->entry_count(), 1u);
}

// How long an answer is shared: an answer with records for its TTL, a
// negative one for its SOA's minimum.
struct LifetimeCase {
  const char* label;
  std::function<std::vector<testing::Delivery>(const Bytes&)> responder;
  std::chrono::seconds lifetime;
};

class SharedLifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(SharedLifetime, EndsWhereTheAnswersLifetimeEnds) {
  SharingMachine machine;
  machine.responder = GetParam().responder;
  machine.worker_asks("host.example.net");
  machine.clock += GetParam().lifetime - 1s;
  EXPECT_EQ(machine.worker_asks("host.example.net"), 0u);
  machine.clock += 1s;
  EXPECT_EQ(machine.worker_asks("host.example.net"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedLifetime,
    ::testing::Values(LifetimeCase{"records", answers_with_ttl(60), 60s},
                      LifetimeCase{"no_such_name", answer_each_query([](const Bytes& query) {
                                     return PacketBuilder::answering(query)
                                         .response_code(3)
                                         .authority_soa("example.net", 3600, 30)
                                         .build();
                                   }),
                                   30s}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// A copy taken into a thread's own cache ends where the shared entry ends,
// not a whole TTL after the copy was taken.
TEST(SharedAnswerCache, ACopyKeepsTheSharedExpiry) {
  SharingMachine machine;
  machine.responder = answers_with_ttl(60);
  machine.worker_asks("host.example.net");
  machine.clock += 50s;
  ExchangeCounters late = machine.on_a_worker([&] {
    query_a("host.example.net");
    machine.clock += 9s;
    query_a("host.example.net");
    machine.clock += 1s;
    query_a("host.example.net");
  });
  EXPECT_EQ(late.cache_hits, 2u);
  EXPECT_EQ(late.datagrams_sent, 1u);
}

TEST(SharedAnswerCache, TtlZeroIsNotShared) {
  SharingMachine machine;
  machine.responder = answers_with_ttl(0);
  // Kept by the thread for its evaluation, and not beyond it.
  ExchangeCounters first = machine.on_a_worker([] {
    ScopedEvaluation evaluation;
    query_a("zero.example.net");
    query_a("zero.example.net");
  });
  EXPECT_EQ(first.cache_hits, 1u);
  EXPECT_EQ(machine.worker_asks("zero.example.net"), 1u);
  EXPECT_EQ(machine.shared->entry_count(), 0u);
}

struct FailureCase {
  const char* label;
  std::function<std::vector<testing::Delivery>(const Bytes&)> responder;
};

class FailedExchangeIsNotShared : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedExchangeIsNotShared, AndTheNextThreadAsksAgain) {
  SharingMachine machine;
  machine.responder = GetParam().responder;
  machine.worker_asks("fails.example.net");
  EXPECT_EQ(machine.worker_asks("fails.example.net"), 1u);
  EXPECT_EQ(machine.shared->entry_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedExchangeIsNotShared,
    ::testing::Values(
        FailureCase{"time_out", [](const Bytes&) { return std::vector<testing::Delivery>{}; }},
        FailureCase{"server_failure", answer_each_query([](const Bytes& query) {
                      return PacketBuilder::answering(query).response_code(2).build();
                    })},
        FailureCase{"truncated", answer_each_query([](const Bytes& query) {
                      return PacketBuilder::answering(query).truncated().a("", "192.0.2.1").build();
                    })}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(SharedAnswerCache, KeyHoldsTheNameServerAsked) {
  SharingMachine machine;
  machine.responder = answers_with_ttl(300);
  machine.worker_asks("host.example.net");
  machine.dns.server_text = "127.0.0.2,";
  machine.responder = [](const Bytes& query) {
    return std::vector<testing::Delivery>{
        {{{{127, 0, 0, 2}}, 53}, PacketBuilder::answering(query).a("", "192.0.2.8").build()}};
  };
  EXPECT_EQ(machine.worker_asks("host.example.net"), 1u);
}

// Answers are facts about one network: a new fake machine starts from an
// empty shared cache as from empty thread caches, and the machine's own
// network is not answered with what a fake one taught.
TEST(SharedAnswerCache, AnotherNetworkIsNotAnsweredFromIt) {
  auto shared = std::make_shared<SharedAnswerCache>();
  {
    SharingMachine first;
    first.shared = shared;
    first.responder = answers_with_ttl(300);
    first.worker_asks("host.example.net");
  }
  SharingMachine second;
  second.shared = shared;
  second.responder = answers_with_ttl(300);
  EXPECT_EQ(second.worker_asks("host.example.net"), 1u);
  EXPECT_EQ(shared->entry_count(), 2u);

  on_fresh_thread([&] {
    share_answers_on_this_thread(shared);
    SharedAnswer answer;
    EXPECT_FALSE(find_shared_answer("host.example.net", type_a, "127.0.0.1",
                                    std::chrono::steady_clock::time_point{}, answer));
  });
}

TEST(SharedAnswerCache, AThreadWhoseOwnCacheIsOffDoesNotShare) {
  SharingMachine machine;
  machine.responder = answers_with_ttl(300);
  machine.settings["Veltrane/DNSCacheEntries"] = "0";
  machine.worker_asks("host.example.net");
  EXPECT_EQ(machine.shared->entry_count(), 0u);
  machine.settings["Veltrane/DNSCacheEntries"] = "4096";
  machine.worker_asks("host.example.net");
  machine.settings["Veltrane/DNSCacheEntries"] = "0";
  EXPECT_EQ(machine.worker_asks("host.example.net"), 1u);
}

TEST(SharedAnswerCache, AThreadThatStopsSharingAsksItself) {
  SharingMachine machine;
  machine.responder = answers_with_ttl(300);
  machine.worker_asks("host.example.net");
  ExchangeCounters stopped = machine.on_a_worker([] {
    share_answers_on_this_thread(nullptr);
    query_a("host.example.net");
  });
  EXPECT_EQ(stopped.datagrams_sent, 1u);
}

TEST(SharedAnswerCache, ClearDropsEverything) {
  SharingMachine machine;
  machine.responder = answers_with_ttl(300);
  machine.worker_asks("a.example.net");
  machine.worker_asks("b.example.net");
  EXPECT_EQ(machine.shared->entry_count(), 2u);
  EXPECT_GT(machine.shared->byte_count(), 0u);
  machine.shared->clear();
  EXPECT_EQ(machine.shared->entry_count(), 0u);
  EXPECT_EQ(machine.shared->byte_count(), 0u);
  EXPECT_EQ(machine.worker_asks("a.example.net"), 1u);
}

// Offers many answers straight to a shared cache, on the fake machine's
// network, and reports what it holds after each.
void offer_names(SharingMachine& machine, int count,
                 const std::function<void(const SharedAnswerCache&)>& after_each) {
  machine.on_a_worker([&] {
    for (int i = 0; i < count; ++i) {
      std::string name = "n" + std::to_string(i) + ".example.net";
      offer_shared_answer(name, type_a, "127.0.0.1",
                          PacketBuilder(1, name, type_a).ttl(300).a("", "192.0.2.1").build(),
                          machine.clock);
      after_each(*machine.shared);
    }
  });
}

TEST(SharedAnswerCache, EntryBoundHolds) {
  SharingMachine machine({8, 1 << 20});
  offer_names(machine, 100, [](const SharedAnswerCache& shared) {
    EXPECT_LE(shared.entry_count(), 8u);
  });
  EXPECT_GT(machine.shared->entry_count(), 0u);
  // The answer offered last is held, whatever went to make room for it.
  machine.responder = answers_with_ttl(300);
  EXPECT_EQ(machine.worker_asks("n99.example.net"), 0u);
}

TEST(SharedAnswerCache, ByteBoundHolds) {
  SharingMachine measuring;
  offer_names(measuring, 1, [](const SharedAnswerCache&) {});
  const std::size_t one_entry = measuring.shared->byte_count();
  ASSERT_GT(one_entry, 0u);

  SharingMachine machine({1000, 3 * one_entry + one_entry / 2});
  offer_names(machine, 50, [&](const SharedAnswerCache& shared) {
    EXPECT_LE(shared.byte_count(), 3 * one_entry + one_entry / 2);
  });
  EXPECT_EQ(machine.shared->entry_count(), 3u);
}

TEST(SharedAnswerCache, NoEntriesKeepsNothing) {
  SharingMachine machine({0, 1 << 20});
  machine.responder = answers_with_ttl(300);
  machine.worker_asks("host.example.net");
  EXPECT_EQ(machine.shared->entry_count(), 0u);
  EXPECT_EQ(machine.worker_asks("host.example.net"), 1u);
}

// Threads that miss one question at once: the first asks, the others wait
// for its answer, each no longer than its own bound, in real time.
class ConcurrentMiss : public ::testing::Test {
 protected:
  using RealClock = std::chrono::steady_clock;

  ConcurrentMiss() { machine.responder = answers_with_ttl(300); }

  // On a thread of the machine that shares its cache: `part`, started
  // once `go` is set. The machine's parts that two threads touch at once
  // are only read.
  std::thread worker(std::shared_future<void> go, std::function<void()> part) {
    return std::thread([this, go, part] {
      platform::ScopedPlatform scope(machine);
      share_answers_on_this_thread(machine.shared);
      go.wait();
      part();
    });
  }

  // The asker: claims the question, tells `claimed`, then waits for `done`
  // before `finish` (sharing an answer, or not) and letting go.
  std::thread asker(std::promise<void>& claimed, std::shared_future<void> done,
                    std::function<void()> finish) {
    return std::thread([this, &claimed, done, finish] {
      platform::ScopedPlatform scope(machine);
      share_answers_on_this_thread(machine.shared);
      SharedQuestionClaim claim;
      EXPECT_FALSE(look_up(claim, std::chrono::milliseconds(60000)).found);
      claimed.set_value();
      done.wait();
      finish();
    });
  }

  // What one look at the shared cache for the question found.
  struct Look {
    bool found = false;
    bool waited_out = false;
    RealClock::duration waited{};
  };

  Look look_up(SharedQuestionClaim& claim, std::chrono::milliseconds bound) {
    SharedAnswer answer;
    Look look;
    look.found = find_shared_answer(name, type_a, "127.0.0.1", machine.clock, answer, &claim, bound);
    look.waited_out = claim.waited_out();
    look.waited = claim.waited();
    return look;
  }

  void share_the_answer() {
    offer_shared_answer(name, type_a, "127.0.0.1",
                        PacketBuilder(1, name, type_a).ttl(300).a("", "192.0.2.7").build(),
                        machine.clock);
  }

  SharingMachine machine;
  const std::string name = "host.example.net";
};

TEST_F(ConcurrentMiss, AWaiterIsAnsweredWithTheAskersAnswer) {
  std::promise<void> claimed, answered;
  std::thread first = asker(claimed, answered.get_future().share(), [this] { share_the_answer(); });
  claimed.get_future().wait();
  std::promise<void> go;
  Look look;
  std::thread second = worker(go.get_future().share(), [&] {
    SharedQuestionClaim claim;
    look = look_up(claim, std::chrono::milliseconds(60000));
  });
  go.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  answered.set_value();
  first.join();
  second.join();
  EXPECT_TRUE(look.found);
  EXPECT_LT(look.waited, std::chrono::seconds(30));
}

// The asker's exchange outlasts the waiter's time-out: the waiter's
// question ends at its own time-out, unsent, a time-out like the asker's.
TEST_F(ConcurrentMiss, AnAskerThatNeverAnswersHoldsNoWaiterPastItsBound) {
  std::promise<void> claimed, finished;
  std::thread first = asker(claimed, finished.get_future().share(), [] {});
  claimed.get_future().wait();

  std::promise<void> go;
  RealClock::duration elapsed{};
  Look look;
  ExchangeCounters counted;
  Asked<StringArray> asked;
  RealClock::duration exchange_elapsed{};
  std::thread second = worker(go.get_future().share(), [&] {
    SharedQuestionClaim claim;
    auto started = RealClock::now();
    look = look_up(claim, std::chrono::milliseconds(200));
    elapsed = RealClock::now() - started;
    // The same through an exchange, whose time-out here is 100 ms.
    started = RealClock::now();
    asked = query_a(name);
    exchange_elapsed = RealClock::now() - started;
    counted = exchange_counters();
  });
  go.set_value();
  second.join();
  finished.set_value();
  first.join();

  EXPECT_FALSE(look.found);
  EXPECT_TRUE(look.waited_out);
  EXPECT_GE(elapsed, std::chrono::milliseconds(200));
  EXPECT_LT(elapsed, std::chrono::milliseconds(200) + std::chrono::seconds(2));
  EXPECT_EQ(asked.status, ExchangeStatus::failed);
  EXPECT_GE(exchange_elapsed, std::chrono::milliseconds(100));
  EXPECT_LT(exchange_elapsed, std::chrono::milliseconds(100) + std::chrono::seconds(2));
  EXPECT_EQ(counted.datagrams_sent, 0u);
  EXPECT_EQ(counted.timeouts, 1u);
  EXPECT_EQ(counted.failed_questions, 1u);
  EXPECT_TRUE(machine.sent.empty());
}

// An asker whose question failed shares nothing: the waiter takes the
// question over, and a third thread now waits for it instead.
TEST_F(ConcurrentMiss, AnAskerThatFailsHandsTheQuestionOver) {
  std::promise<void> claimed, failed;
  std::thread first = asker(claimed, failed.get_future().share(), [] {});
  claimed.get_future().wait();
  std::promise<void> go, took_over, checked;
  Look look;
  std::thread second = worker(go.get_future().share(), [&] {
    SharedQuestionClaim claim;
    look = look_up(claim, std::chrono::milliseconds(60000));
    took_over.set_value();
    checked.get_future().wait();
  });
  go.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  failed.set_value();
  first.join();
  took_over.get_future().wait();
  EXPECT_FALSE(look.found);
  EXPECT_FALSE(look.waited_out);

  std::promise<void> third_go;
  Look third_look;
  std::thread third = worker(third_go.get_future().share(), [&] {
    SharedQuestionClaim claim;
    third_look = look_up(claim, std::chrono::milliseconds(100));
  });
  third_go.set_value();
  third.join();
  checked.set_value();
  second.join();
  EXPECT_TRUE(third_look.waited_out);
}

// A claim never let go lapses at the end of the wait it was taken for.
TEST_F(ConcurrentMiss, AClaimLapsesAtTheEndOfItsBound) {
  std::promise<void> claimed, go;
  Look look;
  std::thread first([&] {
    platform::ScopedPlatform scope(machine);
    share_answers_on_this_thread(machine.shared);
    // Held as by a thread that hangs, past its bound.
    SharedQuestionClaim kept;
    look_up(kept, std::chrono::milliseconds(100));
    claimed.set_value();
    go.get_future().wait();
  });
  claimed.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::promise<void> second_go;
  std::thread second = worker(second_go.get_future().share(), [&] {
    SharedQuestionClaim claim;
    look = look_up(claim, std::chrono::milliseconds(60000));
  });
  second_go.set_value();
  second.join();
  go.set_value();
  first.join();
  EXPECT_FALSE(look.waited_out);
  EXPECT_LT(look.waited, std::chrono::milliseconds(100));
}

// Two threads asking the same two questions in opposite orders, as two
// ExchangeBatch fan-outs may: each holds a claim on its first question
// when it misses the second, which the other holds. Neither waits: each
// asks the second question itself at once, rather than both waiting out
// their bounds and timing out.
TEST_F(ConcurrentMiss, AThreadHoldingAClaimDoesNotWaitForAnother) {
  const std::string other = "other.example.net";
  std::promise<void> first_claimed, second_claimed;
  std::shared_future<void> first_ready = first_claimed.get_future().share();
  std::shared_future<void> second_ready = second_claimed.get_future().share();
  auto crossed = [this](const std::string& mine, const std::string& theirs, std::promise<void>& claimed,
                        std::shared_future<void> their_claim, Look& look) {
    return std::thread([this, mine, theirs, &claimed, their_claim, &look] {
      platform::ScopedPlatform scope(machine);
      share_answers_on_this_thread(machine.shared);
      SharedQuestionClaim held;
      SharedAnswer answer;
      EXPECT_FALSE(find_shared_answer(mine, type_a, "127.0.0.1", machine.clock, answer, &held,
                                      std::chrono::milliseconds(60000)));
      claimed.set_value();
      their_claim.wait();
      SharedQuestionClaim second;
      const auto started = RealClock::now();
      look.found = find_shared_answer(theirs, type_a, "127.0.0.1", machine.clock, answer, &second,
                                      std::chrono::milliseconds(60000));
      look.waited = RealClock::now() - started;
      look.waited_out = second.waited_out();
    });
  };
  Look first_look, second_look;
  std::thread first = crossed(name, other, first_claimed, second_ready, first_look);
  std::thread second = crossed(other, name, second_claimed, first_ready, second_look);
  first.join();
  second.join();
  for (const Look* look : {&first_look, &second_look}) {
    EXPECT_FALSE(look->found);
    EXPECT_FALSE(look->waited_out);
    EXPECT_LT(look->waited, std::chrono::seconds(5));
  }
}

}  // namespace
}  // namespace kalvora::resolver
