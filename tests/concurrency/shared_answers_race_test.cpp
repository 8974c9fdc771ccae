// Many threads on one SharedAnswerCache at once: lookups, stores, answers
// expiring as the clock moves, evictions past the bounds, clears and
// threads that stop and start sharing, all while the others ask. Built
// with ThreadSanitizer (scripts/test --tsan) it shows the cache free of
// races; in every build it shows that each thread is answered, shared
// hits included, with the answer to its own question.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kalvora/answer_sharing.h"
#include "kalvora/metrics.h"
#include "platform/platform.h"
#include "resolver/exchange.h"
#include "support/dns_packet.h"

namespace kalvora {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::PacketBuilder;

constexpr int name_count = 400;
// Names cycle through these TTLs: some are never shared, some expire while
// the threads run, some outlast the run.
constexpr std::uint32_t ttls[] = {0, 1, 2, 30};

std::string name_of(int index) { return "h" + std::to_string(index) + ".race.example"; }
std::string address_of(int index) {
  return "10.0." + std::to_string(index / 256) + "." + std::to_string(index % 256);
}

// The index in a query's first label ("h17"), or -1.
int index_in(const Bytes& query) {
  if (query.size() < 14 || query[12] < 2 || query[13] != 'h') return -1;
  int index = 0;
  for (std::size_t i = 14; i < 13u + query[12] && i < query.size(); ++i) {
    if (query[i] < '0' || query[i] > '9') return -1;
    index = index * 10 + (query[i] - '0');
  }
  return index;
}

// A socket whose every query is answered at once by the name server: the
// answer names the address and TTL that belong to the question's name.
class AnsweringSocket : public platform::UdpSocket {
 public:
  explicit AnsweringSocket(std::atomic<std::uint64_t>& sent) : sent_(sent) {}
  bool connect(const platform::Endpoint&) override { return true; }
  bool send(std::span<const std::uint8_t> datagram) override {
    ++sent_;
    Bytes query(datagram.begin(), datagram.end());
    int index = index_in(query);
    PacketBuilder answer = PacketBuilder::answering(query);
    if (index >= 0) answer.ttl(ttls[index % std::size(ttls)]).a("", address_of(index));
    waiting_.push_back(answer.build());
    return true;
  }
  platform::WaitResult wait_readable(std::chrono::milliseconds) override {
    return waiting_.empty() ? platform::WaitResult::timed_out : platform::WaitResult::readable;
  }
  std::optional<std::size_t> receive(std::span<std::uint8_t> buffer,
                                     platform::Endpoint& from) override {
    if (waiting_.empty()) return std::nullopt;
    Bytes datagram = std::move(waiting_.front());
    waiting_.pop_front();
    std::size_t size = std::min(buffer.size(), datagram.size());
    std::copy_n(datagram.begin(), size, buffer.begin());
    from = server;
    return size;
  }
  bool had_error() const override { return false; }
  bool refused() const override { return false; }

  static constexpr platform::Endpoint server{{{127, 0, 0, 1}}, 53};

 private:
  std::atomic<std::uint64_t>& sent_;
  std::deque<Bytes> waiting_;
};

// One network that all the threads use at once: the platform object is
// the same for all, so what one learns the others may share. Its clock
// moves only when a thread moves it.
class RacingNetwork : public platform::Platform {
 public:
  std::unique_ptr<platform::UdpSocket> open_udp_socket() override {
    return std::make_unique<AnsweringSocket>(sent);
  }
  std::unique_ptr<platform::TcpStream> open_tcp_stream() override { return nullptr; }
  platform::HostLookup lookup_host_ipv4(const std::string&, std::chrono::milliseconds) override {
    return {std::nullopt, -2, false};
  }
  std::optional<std::string> local_host_name(int&) override { return "racer.example"; }
  void log_error(const std::string&) override {}
  platform::ConfiguredDns configured_dns() override { return {"127.0.0.1,", "corp.example.com"}; }
  std::optional<std::string> read_machine_setting(const std::string&,
                                                  const std::string& name) override {
    // Small thread caches, so that threads keep reaching the shared one.
    if (name == "DNSCacheEntries") return "32";
    if (name == "DNSTimeout") return "100";
    return std::nullopt;
  }
  std::optional<std::string> read_file_beside_component(const std::string&) override {
    return std::nullopt;
  }
  std::chrono::steady_clock::time_point now() override {
    return std::chrono::steady_clock::time_point{} + 1000h +
           std::chrono::milliseconds(clock_ms.load(std::memory_order_relaxed));
  }
  bool fill_random(std::span<std::uint8_t> bytes) override {
    thread_local std::uint8_t next = 0;
    for (auto& byte : bytes) byte = next++;
    return true;
  }
  std::uint64_t process_generation() override { return 0; }

  std::atomic<std::int64_t> clock_ms{0};
  std::atomic<std::uint64_t> sent{0};
};

struct Outcome {
  std::atomic<std::uint64_t> asked{0};
  std::atomic<std::uint64_t> wrong{0};
  std::atomic<std::uint64_t> hits{0};
};

// One thread's share of the work: questions about names spread over all of
// them, the clock moved now and then, and, for some threads, the shared
// cache let go and taken again, or cleared.
void hammer(RacingNetwork& network, const std::shared_ptr<SharedAnswerCache>& cache, int thread,
            int rounds, Outcome& outcome) {
  platform::ScopedPlatform scope(network);
  share_answers_on_this_thread(cache);
  std::uint32_t state = 2654435761U * static_cast<std::uint32_t>(thread + 1);
  for (int round = 0; round < rounds; ++round) {
    state = state * 1664525U + 1013904223U;
    int index = static_cast<int>((state >> 8) % name_count);
    auto asked = resolver::query_a(name_of(index));
    ++outcome.asked;
    if (asked.status != resolver::ExchangeStatus::answered ||
        asked.value != StringArray{address_of(index), ""}) {
      ++outcome.wrong;
    }
    if (round % 97 == 0) network.clock_ms.fetch_add(700, std::memory_order_relaxed);
    if (thread == 1 && round % 250 == 0) share_answers_on_this_thread(nullptr);
    if (thread == 1 && round % 250 == 125) share_answers_on_this_thread(cache);
    if (thread == 2 && round % 400 == 0) cache->clear();
    if (thread == 3 && round % 50 == 0) {
      EXPECT_LE(cache->entry_count(), 128u);
      EXPECT_LE(cache->byte_count(), std::size_t{32} << 20);
    }
  }
  outcome.hits += exchange_counters().cache_hits;
  share_answers_on_this_thread(nullptr);
}

TEST(SharedAnswersRace, ManyThreadsOnOneCache) {
  RacingNetwork network;
  auto cache = std::make_shared<SharedAnswerCache>(SharedAnswerCacheLimits{128, 32u << 20});
  Outcome outcome;
  constexpr int threads = 8;
  constexpr int rounds = 3000;
  std::vector<std::thread> workers;
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&, thread] { hammer(network, cache, thread, rounds, outcome); });
  }
  for (auto& worker : workers) worker.join();

  EXPECT_EQ(outcome.asked.load(), std::uint64_t{threads} * rounds);
  EXPECT_EQ(outcome.wrong.load(), 0u);
  // Every question was answered from a cache or by a datagram.
  EXPECT_EQ(outcome.hits.load() + network.sent.load(), outcome.asked.load());
  EXPECT_GT(outcome.hits.load(), 0u);
  EXPECT_LE(cache->entry_count(), 128u);
}

// A cache that the threads still share outlives the host's own handle.
TEST(SharedAnswersRace, CacheLetGoByTheHostWhileThreadsShareIt) {
  RacingNetwork network;
  auto cache = std::make_shared<SharedAnswerCache>();
  Outcome outcome;
  std::vector<std::thread> workers;
  for (int thread = 0; thread < 4; ++thread) {
    workers.emplace_back([&network, shared = cache, thread, &outcome] {
      hammer(network, shared, thread + 4, 500, outcome);
    });
  }
  cache.reset();
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(outcome.wrong.load(), 0u);
}

}  // namespace
}  // namespace kalvora
