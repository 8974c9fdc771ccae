#pragma once
// Accepted DNS answers kept for their time to live, below the exchange: a
// question whose answer is held is answered from here and sends no
// datagram. Keys are the question name without regard to ASCII case, the
// type and the name server asked. What an answer may be kept for:
//
//   - an answer with records of the type asked: the smallest TTL of its
//     answer section, at most a day;
//   - a negative answer (NXDOMAIN, or no record of the type asked, with or
//     without a CNAME chain before it): the SOA minimum of its authority
//     section, or the SOA record's own TTL when that is smaller, and no
//     longer than any record of the answer section, the CNAMEs of the
//     chain (RFC 2308, 5), at most an hour; without a SOA record, as a TTL
//     of 0;
//   - a TTL of 0: only for the evaluation under way (an SPF or Caller-ID
//     verdict asks the same name more than once), never beyond it.
//
// Failed exchanges (no answer, a failing server, a truncated answer, an
// answer without a question) are never offered to the cache, and the cache
// refuses such messages itself. The cache is bounded in entries and bytes;
// the entry used least recently goes first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kalvora::resolver {

/// The longest an answer with records is kept.
inline constexpr std::chrono::seconds longest_positive_ttl{86400};
/// The longest an answer without records is kept.
inline constexpr std::chrono::seconds longest_negative_ttl{3600};

/// How many answers, and how many bytes, a cache may hold. No entries turns
/// it off.
struct AnswerCacheLimits {
  std::size_t entries = 4096;
  std::size_t bytes = 2 * 1024 * 1024;
  friend bool operator==(const AnswerCacheLimits&, const AnswerCacheLimits&) = default;
};

/// The evaluation a lookup or store happens in: answers of TTL 0 are kept
/// for the evaluation that received them.
struct EvaluationMark {
  bool active = false;
  std::uint64_t serial = 0;
};

/// How long a DNS message may be kept, or nothing when it must not be (it
/// cannot be read, or says nothing about its name). A TTL of 0 means: for
/// the evaluation under way only.
std::optional<std::chrono::seconds> cacheable_ttl(std::span<const std::uint8_t> message);

/// The bytes an entry is charged with beyond its message and key: the list
/// node, the index slot and the bookkeeping.
inline constexpr std::size_t entry_overhead_bytes = 160;

/// The key of a question to a server in `out`: the type, the server after
/// its length, then the name without regard to ASCII case.
void build_answer_key(std::string& out, std::string_view name, std::uint16_t type,
                      std::string_view server);

/// A bounded store of DNS messages keyed by question and server.
class AnswerCache {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AnswerCache(AnswerCacheLimits limits = {});

  /// Changes the bounds; entries beyond them go at once.
  void set_limits(AnswerCacheLimits limits);
  const AnswerCacheLimits& limits() const { return limits_; }

  /// The message held for the question, valid until the next call on this
  /// cache, or nothing. An expired entry is dropped, unless it came in the
  /// evaluation still under way. `expires`, when given, receives when the
  /// entry's TTL ends (it may have ended for an answer of this evaluation).
  std::optional<std::span<const std::uint8_t>> find(std::string_view name, std::uint16_t type,
                                                    std::string_view server,
                                                    Clock::time_point now,
                                                    EvaluationMark evaluation,
                                                    Clock::time_point* expires = nullptr);

  /// Keeps `message` as the answer to the question for its TTL
  /// (cacheable_ttl); a message that must not be kept, or is larger than
  /// the whole byte bound, is not stored and drops an older answer to the
  /// same question.
  void store(std::string_view name, std::uint16_t type, std::string_view server,
             std::span<const std::uint8_t> message, Clock::time_point now,
             EvaluationMark evaluation);

  /// Keeps `message`, an answer another cache held already (cacheable, of
  /// a TTL above 0), until `expires`: the time that cache keeps it.
  void store_until(std::string_view name, std::uint16_t type, std::string_view server,
                   std::span<const std::uint8_t> message, Clock::time_point expires);

  void clear();
  std::size_t entry_count() const { return index_.size(); }
  /// The bytes charged: messages, keys and entry_overhead_bytes each.
  std::size_t byte_count() const { return bytes_; }

 private:
  struct Entry {
    std::string key;
    std::vector<std::uint8_t> message;
    Clock::time_point expires;
    // The evaluation the answer came in (0: none). Within it the answer
    // stays usable after its TTL.
    std::uint64_t evaluation_serial = 0;
    std::size_t cost = 0;
  };
  using Entries = std::list<Entry>;

  const std::string& key_of(std::string_view name, std::uint16_t type, std::string_view server);
  // Puts in the entry for the key just built by key_of, which holds none.
  void insert(std::span<const std::uint8_t> message, Clock::time_point expires,
              std::uint64_t evaluation_serial);
  void erase(Entries::iterator entry);
  void evict_beyond_limits();

  AnswerCacheLimits limits_;
  // Most recently used first.
  Entries entries_;
  std::unordered_map<std::string_view, Entries::iterator> index_;
  std::size_t bytes_ = 0;
  std::string key_scratch_;
};

class SharedQuestionClaim;

/// The calling thread's cache: the answer held for the question to the
/// server `server` (the name-server entry asked), or nothing. Counts
/// nothing; the exchange counts the hit.
///
/// Behind it, for a thread that shares answers, the shared cache; with a
/// `claim`, a question another thread is asking is waited for, at most
/// `wait_bound` (find_shared_answer), and a question nobody asks becomes
/// this thread's to ask. Under a CacheOnlyScope nothing is waited for.
std::optional<std::span<const std::uint8_t>> cached_answer(
    std::string_view name, std::uint16_t type, std::string_view server,
    AnswerCache::Clock::time_point* expires = nullptr, SharedQuestionClaim* claim = nullptr,
    std::chrono::milliseconds wait_bound = {});
/// Offers an accepted answer to the calling thread's cache.
void remember_answer(std::string_view name, std::uint16_t type, std::string_view server,
                     std::span<const std::uint8_t> message);

}  // namespace kalvora::resolver
