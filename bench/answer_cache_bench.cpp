// The answer cache by itself, without the network:
//
//   answer_cache/miss            a question the cache does not hold: what
//                                every miss of the exchange pays before its
//                                datagram goes out
//   answer_cache/miss_and_store  the same and the store of the accepted
//                                answer, in a full cache that evicts: the
//                                whole hidden cost of the cache on a miss
//   answer_cache/hit/per_thread  a held answer copied into an answer
//                                buffer, each thread with its own cache
//   answer_cache/hit/shared      the same from one cache shared by the
//                                threads: 16 shards, each behind a mutex (a
//                                hit moves the entry in its LRU order, so
//                                even a hit writes)
//   answer_cache/distinct_names  a million distinct names stored at the
//                                default bounds: entries, bytes charged and
//                                the process's resident memory after 10^4,
//                                10^5 and 10^6 names (flat at the bound)

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "resolver/answer_cache.h"
#include "support/dns_packet.h"

namespace {

using kalvora::resolver::AnswerCache;
using kalvora::resolver::AnswerCacheLimits;
using kalvora::resolver::EvaluationMark;
using kalvora::testing::Bytes;

constexpr std::uint16_t type_a = 1;
constexpr const char* server = "127.0.0.1";
const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);

// An answer of one A record, TTL one hour, for `name`.
Bytes a_answer(const std::string& name) {
  return kalvora::testing::PacketBuilder(0x1281, name, type_a).a("", "192.0.2.1").build();
}

std::string name_of(std::size_t index) {
  return "host-" + std::to_string(index) + ".mail.example.net";
}

// Fills a cache to its entry bound with names 0 to entries - 1.
void fill(AnswerCache& cache) {
  for (std::size_t i = 0; i < cache.limits().entries; ++i) {
    cache.store(name_of(i), type_a, server, a_answer(name_of(i)), now, EvaluationMark{});
  }
}

void answer_cache_miss(benchmark::State& state) {
  AnswerCache cache;
  fill(cache);
  std::vector<std::string> absent;
  for (std::size_t i = 0; i < 1024; ++i) absent.push_back(name_of(1'000'000 + i));
  std::size_t turn = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.find(absent[turn], type_a, server, now, EvaluationMark{}));
    turn = (turn + 1) % absent.size();
  }
}

void answer_cache_miss_and_store(benchmark::State& state) {
  AnswerCache cache;
  fill(cache);
  std::vector<std::string> names;
  std::vector<Bytes> answers;
  for (std::size_t i = 0; i < 8192; ++i) {
    names.push_back(name_of(1'000'000 + i));
    answers.push_back(a_answer(names.back()));
  }
  std::size_t turn = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.find(names[turn], type_a, server, now, EvaluationMark{}));
    cache.store(names[turn], type_a, server, answers[turn], now, EvaluationMark{});
    turn = (turn + 1) % names.size();
  }
}

// Copies a held answer as the exchange does into its answer buffer. The
// names are made before the timing, as the misses' are.
template <typename Find>
void serve_hits(benchmark::State& state, Find&& find) {
  static const std::vector<std::string> held_names = [] {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < 1024; ++i) names.push_back(name_of(i));
    return names;
  }();
  std::array<std::uint8_t, 2049> buffer{};
  std::size_t turn = static_cast<std::size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    std::size_t size = find(held_names[turn % held_names.size()], buffer);
    benchmark::DoNotOptimize(size);
    benchmark::DoNotOptimize(buffer.data());
    ++turn;
  }
  state.SetItemsProcessed(state.iterations());
}

void answer_cache_hit_per_thread(benchmark::State& state) {
  thread_local AnswerCache cache;
  if (cache.entry_count() == 0) fill(cache);
  serve_hits(state, [](const std::string& name, std::array<std::uint8_t, 2049>& buffer) {
    auto held = cache.find(name, type_a, server, now, EvaluationMark{});
    if (!held) return std::size_t{0};
    std::copy(held->begin(), held->end(), buffer.begin());
    return held->size();
  });
}

class SharedCache {
 public:
  SharedCache() {
    for (Shard& shard : shards_) {
      shard.cache.set_limits({4096 / shards, 2 * 1024 * 1024 / shards});
      for (std::size_t i = 0; i < 4096; ++i) {
        if (&shard_of(name_of(i)) == &shard) {
          shard.cache.store(name_of(i), type_a, server, a_answer(name_of(i)), now, EvaluationMark{});
        }
      }
    }
  }

  std::size_t copy_out(const std::string& name, std::array<std::uint8_t, 2049>& buffer) {
    Shard& shard = shard_of(name);
    std::lock_guard lock(shard.mutex);
    auto held = shard.cache.find(name, type_a, server, now, EvaluationMark{});
    if (!held) return 0;
    std::copy(held->begin(), held->end(), buffer.begin());
    return held->size();
  }

 private:
  static constexpr std::size_t shards = 16;
  struct Shard {
    std::mutex mutex;
    AnswerCache cache;
  };
  Shard& shard_of(const std::string& name) {
    return shards_[std::hash<std::string>{}(name) % shards];
  }
  std::array<Shard, shards> shards_;
};

void answer_cache_hit_shared(benchmark::State& state) {
  static SharedCache shared;
  serve_hits(state, [](const std::string& name, std::array<std::uint8_t, 2049>& buffer) {
    return shared.copy_out(name, buffer);
  });
}

std::size_t resident_kilobytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * 4 : 0;
}

void answer_cache_distinct_names(benchmark::State& state) {
  for (auto _ : state) {
    AnswerCache cache{AnswerCacheLimits{}};
    std::size_t index = 0;
    for (std::size_t mark : {std::size_t{10'000}, std::size_t{100'000}, std::size_t{1'000'000}}) {
      for (; index < mark; ++index) {
        std::string name = name_of(index);
        cache.store(name, type_a, server, a_answer(name), now, EvaluationMark{});
      }
      std::string at = std::to_string(mark);
      state.counters["rss_kb_at_" + at] = static_cast<double>(resident_kilobytes());
      state.counters["entries_at_" + at] = static_cast<double>(cache.entry_count());
      state.counters["bytes_at_" + at] = static_cast<double>(cache.byte_count());
    }
  }
}

}  // namespace

BENCHMARK(answer_cache_miss)->Name("answer_cache/miss");
BENCHMARK(answer_cache_miss_and_store)->Name("answer_cache/miss_and_store");
BENCHMARK(answer_cache_hit_per_thread)
    ->Name("answer_cache/hit/per_thread")
    ->ThreadRange(1, 16)
    ->UseRealTime();
BENCHMARK(answer_cache_hit_shared)->Name("answer_cache/hit/shared")->ThreadRange(1, 16)->UseRealTime();
BENCHMARK(answer_cache_distinct_names)
    ->Name("answer_cache/distinct_names")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
