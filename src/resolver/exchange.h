#pragma once
// One DNS question: a query datagram to port 53 of the machine's first name
// server, a bounded wait for the answer, and the answer in a zero-padded
// buffer for the decoders.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/metrics.h"
#include "kalvora/variant.h"
#include "platform/platform.h"

namespace kalvora::resolver {

/// The low byte that every query identifier once had, when the identifier
/// was one fixed value; the TXT record extractors have always used it as
/// their end marker, so it lies in 128-255, is left alone by Windows-1252
/// lower-casing and is not produced by it, and is none of 168, 192, 193, 224
/// and 225. Identifiers are now random in all 16 bits (query_id.h).
inline constexpr std::uint8_t query_id_low_byte = 0x81;
/// Byte 1 of every accepted answer buffer, written there once the answer is
/// accepted, whatever the identifier was: where the TXT record extractors
/// meet it (and the zero bytes after the message, which stand for it), the
/// record ends.
inline constexpr std::uint8_t answer_end_marker = query_id_low_byte;

/// The size of the answer buffer's message area; a longer answer (over TCP,
/// or a datagram larger than the EDNS size asked for) grows it.
inline constexpr std::size_t max_answer_size = 2048;
/// The UDP payload size advertised through EDNS0 (RFC 6891): the size that
/// passes the networks of the DNS flag day 2020 without fragments.
inline constexpr std::uint16_t edns_udp_payload_size = 1232;
inline constexpr std::uint16_t dns_port = 53;

enum class QueryType : std::uint16_t { a = 1, ptr = 12, mx = 15, txt = 16, aaaa = 28 };

/// The accepted answer from index 0 and zero bytes after it: at least one,
/// and as many as make 2049 bytes in all after a message of up to 2048.
struct AnswerBuffer {
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(max_answer_size + 1);
  std::size_t size = 0;

  /// The received message itself, without the padding.
  std::span<const std::uint8_t> message() const { return {bytes.data(), size}; }
  /// The message and the zero bytes after it: what the record extractors
  /// read.
  std::span<const std::uint8_t> padded() const { return bytes; }
  std::uint16_t answer_count() const;
  /// Takes `message` as the buffer's message, with zero bytes after it.
  void hold(std::span<const std::uint8_t> message);
};

enum class ExchangeStatus {
  /// An answer was accepted.
  answered,
  /// An answer was accepted that does not show what the name holds: its
  /// response code says that the server could not answer (any code but
  /// NOERROR and NXDOMAIN, the extended code of an OPT record included;
  /// SERVFAIL is how a recursive resolver reports its own time-out), it is
  /// truncated and the TCP retry brought no whole answer, or it has no
  /// question section. It is decoded like any answer (the legacy members
  /// keep what a truncated answer holds), but it is never cached, and it
  /// shows neither that the name has nothing nor that it has only these
  /// records.
  server_failure,
  /// The tested text has fewer than 5 characters: nothing was sent.
  not_askable,
  /// The name has an empty label (a leading dot, two dots in a row, two
  /// trailing dots), a label of more than 63 characters or an encoding of
  /// more than 255 bytes: nothing was sent.
  unencodable,
  /// The evaluation under way has spent its question or time budget, or a
  /// QuestionDeadline has passed: nothing was sent.
  budget_exhausted,
  /// A CacheOnlyScope lives and no cache held the answer: nothing was sent.
  /// What it touched is kept by no cache level, and it is no DNS failure.
  cache_only_refused,
  /// No server, no random identifier, no socket, a failed send, a failed
  /// wait, a refused port, or no answer within the time-out.
  failed,
};

/// Whether an answer was accepted, one from a failing server included.
inline bool answer_arrived(ExchangeStatus status) {
  return status == ExchangeStatus::answered || status == ExchangeStatus::server_failure;
}

/// A member's result with how its exchange ended.
template <typename T>
struct Asked {
  T value{};
  ExchangeStatus status = ExchangeStatus::failed;
  /// The answer count of the accepted answer; 0 without one.
  std::uint16_t answer_count = 0;
};

/// The name in DNS label form without its terminating zero byte: every piece
/// between dots as a length byte and its characters, an empty piece as a
/// zero byte where it stands.
std::string encode_dns_name(std::string_view name);

/// The name without one trailing dot: "www.example.com." is the name
/// "www.example.com" written from the root.
std::string_view name_to_ask(std::string_view name);

/// Whether the name can be written in a query: no empty label, no label of
/// more than 63 characters, at most 255 bytes encoded.
bool is_encodable_name(std::string_view name);

/// The query datagram, or nothing when the name has an empty label, a label
/// of more than 63 characters or an encoding of more than 255 bytes: a
/// length byte of 64 or more would be read by the server as a pointer or a
/// reserved label type, and a zero byte ends the name.
///
/// With a payload size other than 0 the query carries an EDNS0 OPT record
/// in its additional section that advertises it (RFC 6891).
std::optional<std::vector<std::uint8_t>> build_query(std::string_view name, QueryType type,
                                                     std::uint16_t id,
                                                     std::uint16_t edns_payload_size = 0);

/// The address of a name-server entry: dotted form directly, anything else
/// through a host-name lookup.
std::optional<platform::Ipv4Address> resolve_server_address(const std::string& entry);

/// Whether a datagram is the answer to `query` sent to `server`: it comes
/// from that address and port, holds a header, carries the query's
/// identifier, is a response (QR set: a reflected copy of the query is
/// none) and repeats its first question (name without regard to ASCII
/// case, type and class); one without a question must have no answers.
bool is_acceptable_answer(std::span<const std::uint8_t> query,
                          std::span<const std::uint8_t> datagram,
                          const platform::Endpoint& from, const platform::Endpoint& server);

/// Asks `name` with type `type`. `tested_length` is the length of the text
/// that must have at least 5 characters for a question to be sent (the name,
/// or for reverse questions the address). The wait ends at the time-out
/// however many datagrams arrive meanwhile; a refused port ends it at once.
/// A truncated answer is asked again over TCP to the same server within
/// the same time-out; when that gives no answer, the truncated one stands,
/// with the status server_failure. Datagrams of any size are read whole.
/// An accepted answer is in `answer`, with `answer_end_marker` as its byte 1.
ExchangeStatus run_exchange(std::string_view name, QueryType type, std::size_t tested_length,
                            AnswerBuffer& answer);

/// A question of an ExchangeBatch; `tested_length` as for run_exchange.
struct BatchQuestion {
  std::string name;
  QueryType type = QueryType::a;
  std::size_t tested_length = 0;
};

struct PendingExchange;

/// Questions asked together: every query is sent (or answered from the
/// cache) when the batch is made, before any answer is waited for, so that
/// the waits overlap and the batch costs about one round trip. Each
/// question goes through the same gate, budget, cache and checks as
/// run_exchange and has its own time-out from its own send. The answers
/// are taken in order with finish(); a caller that has what it needs stops
/// there, and the queries not waited for are abandoned with their sockets.
class ExchangeBatch {
 public:
  explicit ExchangeBatch(std::span<const BatchQuestion> questions);
  ~ExchangeBatch();
  ExchangeBatch(const ExchangeBatch&) = delete;
  ExchangeBatch& operator=(const ExchangeBatch&) = delete;

  /// Waits for the answer to question `index` as run_exchange does; once for
  /// each question.
  ExchangeStatus finish(std::size_t index, AnswerBuffer& answer);

 private:
  std::vector<PendingExchange> pending_;
  std::vector<AnswerBuffer> answers_;
};

/// The one path of every member: asks `name` with type `type` and, when an
/// answer with at least one answer record was accepted, hands the whole
/// zero-padded answer buffer to `decode` (the TXT extractors rewrite it in
/// place). Without an answer record, or without an answer, the value stays
/// empty; the status and the answer count tell the cases apart.
template <typename Value, typename Decode>
Asked<Value> ask_and_decode(std::string_view name, QueryType type, std::size_t tested_length,
                            Decode&& decode) {
  AnswerBuffer answer;
  Asked<Value> result;
  result.status = run_exchange(name, type, tested_length, answer);
  if (answer_arrived(result.status)) result.answer_count = answer.answer_count();
  if (result.answer_count != 0) result.value = decode(answer);
  return result;
}

/// The name of the question asked last on the calling thread (read by the
/// mail-exchanger walk-up).
const std::string& current_query_name();

/// The calling thread's exchange counters, for the lookups outside the
/// exchange that count like it (the bounded host-name lookup).
ExchangeCounters& thread_exchange_counters();

/// The addresses of a name: N addresses and one empty entry, the single entry
/// "" for an answer without addresses, an empty list when nothing answered.
Asked<StringArray> query_a(const std::string& name);
/// The mail exchangers of a name in order of preference and one empty
/// entry; an empty list when there are none.
Asked<StringArray> query_mx_hosts(const std::string& name);

}  // namespace kalvora::resolver
