#include "resolver/answer_cache.h"

#include <algorithm>

#include "platform/platform.h"
#include "resolver/answer_decode.h"
#include "resolver/cache_only.h"
#include "resolver/question_budget.h"
#include "resolver/settings.h"
#include "resolver/shared_answer_cache.h"
#include "resolver/wire_reader.h"
#include "text/text_rules.h"

namespace kalvora::resolver {
namespace {

constexpr std::size_t header_size = 12;
constexpr std::uint16_t soa_type = 6;

// RFC 2181, 8: a TTL with its top bit set is read as 0.
std::uint32_t usable_ttl(std::uint32_t ttl) { return ttl > 0x7fffffffU ? 0 : ttl; }

// The negative TTL of RFC 2308, 5 from the first SOA record of the
// authority section: the smaller of its TTL and its MINIMUM field.
std::optional<std::uint32_t> negative_ttl(WireReader& reader, std::uint16_t authority_count) {
  for (std::uint16_t i = 0; i < authority_count; ++i) {
    RecordHeader record = read_record_header(reader);
    WireReader data = reader.take(record.rdlength);
    if (!reader.ok()) return std::nullopt;
    if (record.type != soa_type) continue;
    skip_dns_name(data);  // MNAME
    skip_dns_name(data);  // RNAME
    data.skip(16);        // SERIAL, REFRESH, RETRY, EXPIRE
    std::uint32_t minimum = usable_ttl(data.u32());
    if (!data.ok()) return std::nullopt;
    return std::min(usable_ttl(record.ttl), minimum);
  }
  return 0;
}

std::chrono::seconds capped(std::uint32_t ttl, std::chrono::seconds cap) {
  return std::min(std::chrono::seconds(ttl), cap);
}

}  // namespace

namespace {

// The smallest TTL of the answer section, and whether it holds a record of
// the type asked: without one the answer is negative (a no-data answer,
// perhaps at the end of a CNAME chain).
struct AnswerSection {
  std::uint32_t smallest_ttl = 0xffffffffU;
  bool holds_type_asked = false;
};

std::optional<AnswerSection> read_answer_section(WireReader& reader, std::uint16_t answer_count,
                                                 std::uint16_t type_asked) {
  AnswerSection section;
  for (std::uint16_t i = 0; i < answer_count; ++i) {
    RecordHeader record = read_record_header(reader);
    reader.skip(record.rdlength);
    if (!reader.ok()) return std::nullopt;
    section.smallest_ttl = std::min(section.smallest_ttl, usable_ttl(record.ttl));
    section.holds_type_asked = section.holds_type_asked || record.type == type_asked;
  }
  return section;
}

}  // namespace

std::optional<std::chrono::seconds> cacheable_ttl(std::span<const std::uint8_t> message) {
  if (message.size() < header_size) return std::nullopt;
  if (is_truncated(message)) return std::nullopt;
  std::uint16_t code = full_response_code(message);
  if (code != 0 && code != response_no_such_name) return std::nullopt;
  WireReader reader(message, 4);
  std::uint16_t question_count = reader.u16();
  std::uint16_t answer_count = reader.u16();
  std::uint16_t authority_count = reader.u16();
  reader.skip(2);
  // Without a question nothing says which name the answer is about.
  if (question_count == 0) return std::nullopt;
  skip_dns_name(reader);
  std::uint16_t type_asked = reader.u16();
  reader.skip(2);
  for (std::uint16_t i = 1; i < question_count; ++i) skip_question(reader);
  if (!reader.ok()) return std::nullopt;
  auto answers = read_answer_section(reader, answer_count, type_asked);
  if (!answers) return std::nullopt;
  if (code != response_no_such_name && answers->holds_type_asked) {
    return capped(answers->smallest_ttl, longest_positive_ttl);
  }
  // RFC 2308, 5: the negative part is kept for the SOA's time, and the
  // whole answer no longer than the CNAMEs that lead to it.
  auto ttl = negative_ttl(reader, authority_count);
  if (!ttl) return std::nullopt;
  return capped(std::min(*ttl, answers->smallest_ttl), longest_negative_ttl);
}

AnswerCache::AnswerCache(AnswerCacheLimits limits) : limits_(limits) {}

void AnswerCache::set_limits(AnswerCacheLimits limits) {
  limits_ = limits;
  evict_beyond_limits();
}

void build_answer_key(std::string& out, std::string_view name, std::uint16_t type,
                      std::string_view server) {
  // The type, the server after its length, then the name: a name may hold
  // any byte, a zero byte too, and still cannot reach into the fields
  // before it.
  std::size_t server_length = std::min<std::size_t>(server.size(), 255);
  out.clear();
  out.push_back(static_cast<char>(type >> 8));
  out.push_back(static_cast<char>(type & 0xff));
  out.push_back(static_cast<char>(server_length));
  out.append(server.substr(0, server_length));
  for (char c : name) out.push_back(text::lower_ascii(c));
}

const std::string& AnswerCache::key_of(std::string_view name, std::uint16_t type,
                                       std::string_view server) {
  // One buffer for every key built: a lookup allocates nothing once it has
  // grown to the longest key.
  build_answer_key(key_scratch_, name, type, server);
  return key_scratch_;
}

std::optional<std::span<const std::uint8_t>> AnswerCache::find(std::string_view name,
                                                               std::uint16_t type,
                                                               std::string_view server,
                                                               Clock::time_point now,
                                                               EvaluationMark evaluation,
                                                               Clock::time_point* expires) {
  if (index_.empty()) return std::nullopt;
  auto found = index_.find(key_of(name, type, server));
  if (found == index_.end()) return std::nullopt;
  Entries::iterator entry = found->second;
  bool same_evaluation = evaluation.active && entry->evaluation_serial != 0 &&
                         entry->evaluation_serial == evaluation.serial;
  if (now >= entry->expires && !same_evaluation) {
    erase(entry);
    return std::nullopt;
  }
  entries_.splice(entries_.begin(), entries_, entry);
  if (expires != nullptr) *expires = entry->expires;
  return std::span<const std::uint8_t>(entry->message);
}

void AnswerCache::store(std::string_view name, std::uint16_t type, std::string_view server,
                        std::span<const std::uint8_t> message, Clock::time_point now,
                        EvaluationMark evaluation) {
  if (limits_.entries == 0) return;
  const std::string& key = key_of(name, type, server);
  if (auto found = index_.find(key); found != index_.end()) erase(found->second);
  auto ttl = cacheable_ttl(message);
  if (!ttl) return;
  // An answer of TTL 0 is worth keeping only for the evaluation under way.
  if (*ttl == std::chrono::seconds(0) && !evaluation.active) return;
  insert(message, now + *ttl, evaluation.active ? evaluation.serial : 0);
}

void AnswerCache::store_until(std::string_view name, std::uint16_t type, std::string_view server,
                              std::span<const std::uint8_t> message, Clock::time_point expires) {
  if (limits_.entries == 0) return;
  const std::string& key = key_of(name, type, server);
  if (auto found = index_.find(key); found != index_.end()) erase(found->second);
  insert(message, expires, 0);
}

void AnswerCache::insert(std::span<const std::uint8_t> message, Clock::time_point expires,
                         std::uint64_t evaluation_serial) {
  std::size_t cost = message.size() + key_scratch_.size() + entry_overhead_bytes;
  if (cost > limits_.bytes) return;
  Entry entry;
  entry.key = key_scratch_;
  entry.message.assign(message.begin(), message.end());
  entry.expires = expires;
  entry.evaluation_serial = evaluation_serial;
  entry.cost = cost;
  entries_.push_front(std::move(entry));
  index_.emplace(entries_.front().key, entries_.begin());
  bytes_ += cost;
  evict_beyond_limits();
}

void AnswerCache::clear() {
  index_.clear();
  entries_.clear();
  bytes_ = 0;
}

void AnswerCache::erase(Entries::iterator entry) {
  bytes_ -= entry->cost;
  index_.erase(entry->key);
  entries_.erase(entry);
}

void AnswerCache::evict_beyond_limits() {
  while (!entries_.empty() && (index_.size() > limits_.entries || bytes_ > limits_.bytes)) {
    erase(std::prev(entries_.end()));
  }
}

namespace {

// One cache per thread, like the rest of the resolver's state. A cache
// shared by the threads of a process was measured beside it (16 shards, a
// mutex each): since every hit reorders its shard's LRU list, its hits did
// not scale past one thread, where per-thread hits scale with the threads
// and need no lock at all. A process whose threads see the same names may
// put a shared cache behind the threads' own (shared_answer_cache.h): it is
// reached only on a thread miss, so hits stay free of locks.
struct ThreadCache {
  AnswerCache cache;
  // Answers are facts about the machine's network: a platform put in place
  // (a test's fake network) starts from an empty cache.
  std::uint64_t platform_epoch = 0;
};

// Ready for use on the calling thread: the settings' bounds applied, and
// emptied when the platform has changed since it was filled.
AnswerCache& prepared_thread_cache() {
  thread_local ThreadCache state;
  std::uint64_t epoch = platform::platform_epoch();
  if (state.platform_epoch != epoch) {
    state.cache.clear();
    state.platform_epoch = epoch;
  }
  const AnswerCacheLimits& limits = answer_cache_limits();
  if (!(state.cache.limits() == limits)) state.cache.set_limits(limits);
  return state.cache;
}

EvaluationMark current_evaluation() { return {evaluation_active(), evaluation_serial()}; }

}  // namespace

std::optional<std::span<const std::uint8_t>> cached_answer(std::string_view name,
                                                           std::uint16_t type,
                                                           std::string_view server,
                                                           AnswerCache::Clock::time_point* expires,
                                                           SharedQuestionClaim* claim,
                                                           std::chrono::milliseconds wait_bound) {
  AnswerCache& cache = prepared_thread_cache();
  auto now = platform::current().now();
  if (auto held = cache.find(name, type, server, now, current_evaluation(), expires)) return held;
  // The shared cache lies behind the thread's own: a thread whose cache is
  // off keeps nothing at either level, and a thread hit takes no lock.
  if (cache.limits().entries == 0 || !shares_answers()) return std::nullopt;
  thread_local SharedAnswer shared;
  // A thread that may not wait for the network waits for no other thread.
  if (cache_only()) claim = nullptr;
  if (!find_shared_answer(name, type, server, now, shared, claim, wait_bound)) return std::nullopt;
  // Kept here until the shared entry's end, not for a TTL of its own: a
  // copy must not outlive the answer it copies.
  cache.store_until(name, type, server, shared.message, shared.expires);
  if (expires != nullptr) *expires = shared.expires;
  return std::span<const std::uint8_t>(shared.message);
}

void remember_answer(std::string_view name, std::uint16_t type, std::string_view server,
                     std::span<const std::uint8_t> message) {
  AnswerCache& cache = prepared_thread_cache();
  auto now = platform::current().now();
  cache.store(name, type, server, message, now, current_evaluation());
  if (cache.limits().entries != 0) offer_shared_answer(name, type, server, message, now);
}

}  // namespace kalvora::resolver
