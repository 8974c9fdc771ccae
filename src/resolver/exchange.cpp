#include "resolver/exchange.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>

#include "kalvora/metrics.h"
#include "resolver/answer_cache.h"
#include "resolver/answer_decode.h"
#include "resolver/answer_lifetime.h"
#include "resolver/cache_only.h"
#include "resolver/exchange_socket.h"
#include "resolver/query_id.h"
#include "resolver/question_budget.h"
#include "resolver/settings.h"
#include "resolver/shared_answer_cache.h"
#include "resolver/wire_reader.h"
#include "text/text_rules.h"

namespace kalvora::resolver {
namespace {

constexpr std::size_t header_size = 12;
constexpr std::uint8_t qr_bit = 0x80;
constexpr std::size_t max_label_length = 63;
constexpr std::size_t max_name_length = 255;

// The largest UDP payload an IPv4 datagram can carry: a receive area of
// this size takes every datagram whole, so none is ever cut unnoticed.
constexpr std::size_t max_datagram_size = 65535;

struct ExchangeState {
  std::string current_query_name;
  ExchangeCounters counters;
  // Where datagrams land before one is accepted; made at the first wait.
  std::vector<std::uint8_t> receive_area;
};

ExchangeState& exchange_state() {
  thread_local ExchangeState state;
  return state;
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Whether the datagram repeats the query's first question: the name label
// by label, letters compared without regard to ASCII case (RFC 4343), then
// type and class. Nothing is followed: the question name is the first name
// of a message, so a pointer there cannot point at an earlier name.
bool repeats_first_question(std::span<const std::uint8_t> query,
                            std::span<const std::uint8_t> datagram) {
  WireReader asked(query, header_size);
  WireReader answered(datagram, header_size);
  while (true) {
    std::uint8_t length = asked.u8();
    std::uint8_t answered_length = answered.u8();
    if (!asked.ok() || !answered.ok() || length > max_label_length || answered_length != length) {
      return false;
    }
    if (length == 0) break;
    auto asked_label = as_text(asked.bytes(length));
    auto answered_label = as_text(answered.bytes(length));
    if (!asked.ok() || !answered.ok() ||
        !text::equal_ignoring_ascii_case(asked_label, answered_label)) {
      return false;
    }
  }
  std::uint32_t asked_type_and_class = asked.u32();
  std::uint32_t answered_type_and_class = answered.u32();
  return asked.ok() && answered.ok() && asked_type_and_class == answered_type_and_class;
}

std::chrono::milliseconds answer_wait_bound() {
  // The wait has always been counted in 10 ms steps.
  return answer_wait_within(std::chrono::milliseconds(resolver_settings().dns_timeout_ms / 10 * 10));
}

std::chrono::milliseconds whole_milliseconds_until(std::chrono::steady_clock::time_point deadline,
                                                   std::chrono::steady_clock::time_point now) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

enum class WaitOutcome { answered, timed_out, refused, failed };

using Deadline = std::chrono::steady_clock::time_point;

void take_answer(std::size_t size, AnswerBuffer& answer) {
  answer.size = size;
  std::fill(answer.bytes.begin() + static_cast<std::ptrdiff_t>(size), answer.bytes.end(), 0);
  // The TXT record extractors end a record at this byte. It used to be the
  // fixed identifier's low byte; identifiers are random now, so the marker
  // is written in its place.
  answer.bytes[1] = answer_end_marker;
}

// A held answer goes to the decoders exactly as it was first accepted.
void serve_cached_answer(std::span<const std::uint8_t> message, AnswerBuffer& answer) {
  answer.hold(message);
  take_answer(message.size(), answer);
}

// Waits for the answer. The deadline is looked at after every datagram as
// well, so that a sender who keeps the port busy cannot hold the call. A
// port the server refused will send nothing: the wait ends there. What
// arrived before the wait began is looked at even when the deadline has
// passed: a batch waits on its questions in turn, and the answers of the
// later ones arrive while it waits on an earlier one.
WaitOutcome await_answer(platform::UdpSocket& socket, std::span<const std::uint8_t> query,
                         const platform::Endpoint& server, Deadline deadline,
                         AnswerBuffer& answer) {
  platform::Platform& machine = platform::current();
  ExchangeState& state = exchange_state();
  ExchangeCounters& counters = state.counters;
  // A server may send more than the EDNS size advertised; a datagram cut to
  // a smaller area would be decoded as a whole answer that lacks records.
  state.receive_area.resize(max_datagram_size);
  std::span<std::uint8_t> receive_area(state.receive_area);
  bool first_look = true;
  for (auto now = machine.now(); first_look || now < deadline;
       now = machine.now(), first_look = false) {
    auto left = std::max(whole_milliseconds_until(deadline, now), std::chrono::milliseconds(0));
    platform::WaitResult waited = socket.wait_readable(left);
    if (waited == platform::WaitResult::failed) return WaitOutcome::failed;
    if (waited == platform::WaitResult::timed_out) continue;
    platform::Endpoint from;
    while (auto size = socket.receive(receive_area, from)) {
      std::span<const std::uint8_t> datagram = receive_area.first(*size);
      if (is_acceptable_answer(query, datagram, from, server)) {
        answer.hold(datagram);
        take_answer(*size, answer);
        ++counters.answers_accepted;
        return WaitOutcome::answered;
      }
      ++counters.datagrams_dropped;
      if (machine.now() >= deadline) break;
    }
    if (socket.refused()) return WaitOutcome::refused;
  }
  return WaitOutcome::timed_out;
}

// The OPT pseudo-record (RFC 6891, 6.1.2): the root name, type 41, the
// payload size in the class field, no extended code, version 0, no flags,
// no options. ARCOUNT becomes 1.
void append_edns_option_record(std::vector<std::uint8_t>& query, std::uint16_t payload_size) {
  constexpr std::uint8_t opt_type = 41;
  query[11] = 1;
  query.insert(query.end(), {0, 0, opt_type, static_cast<std::uint8_t>(payload_size >> 8),
                             static_cast<std::uint8_t>(payload_size & 0xff), 0, 0, 0, 0, 0, 0});
}

// A server that does not know EDNS0 answers FORMERR without an OPT record
// of its own (RFC 6891, section 7).
bool rejects_edns(std::span<const std::uint8_t> query, const AnswerBuffer& answer) {
  bool sent_edns = query.size() > header_size && query[11] != 0;
  bool without_additional = answer.bytes[10] == 0 && answer.bytes[11] == 0;
  return sent_edns && response_code(answer.padded()) == response_format_error && without_additional;
}

enum class StreamDirection { write, read };

// Moves all of `bytes` over the stream, waiting while it takes or gives
// nothing, until the deadline. A read of 0 bytes is the end of the stream
// before the message was complete; a write of 0 bytes means not yet.
WaitOutcome transfer_all(platform::TcpStream& stream, StreamDirection direction,
                         std::span<std::uint8_t> bytes, Deadline deadline) {
  platform::Platform& machine = platform::current();
  const bool reading = direction == StreamDirection::read;
  while (!bytes.empty()) {
    auto now = machine.now();
    if (now >= deadline) return WaitOutcome::timed_out;
    auto left = whole_milliseconds_until(deadline, now);
    platform::WaitResult waited = reading ? stream.wait_readable(left) : stream.wait_writable(left);
    if (waited == platform::WaitResult::failed) return WaitOutcome::failed;
    if (waited == platform::WaitResult::timed_out) continue;
    std::optional<std::size_t> moved = reading ? stream.read(bytes) : stream.write(bytes);
    if (!moved) {
      if (stream.had_error()) return WaitOutcome::failed;
      continue;
    }
    if (*moved == 0 && reading) return WaitOutcome::failed;
    bytes = bytes.subspan(std::min(*moved, bytes.size()));
  }
  return WaitOutcome::answered;
}

// The query as one message on a DNS stream: its length in two bytes first
// (RFC 1035 4.2.2, RFC 7766).
std::vector<std::uint8_t> framed_for_stream(std::span<const std::uint8_t> query) {
  std::vector<std::uint8_t> framed = {static_cast<std::uint8_t>(query.size() >> 8),
                                      static_cast<std::uint8_t>(query.size() & 0xff)};
  framed.insert(framed.end(), query.begin(), query.end());
  return framed;
}

// Asks the query again over TCP, port 53 of the same server, within the
// same deadline, and holds the answer to the same checks as a datagram.
// Exactly the length its prefix gives is read: at most 65535 bytes, and a
// peer that sends more or keeps sending holds nothing beyond the deadline.
WaitOutcome ask_over_tcp(const platform::Endpoint& server, std::span<const std::uint8_t> query,
                         Deadline deadline, AnswerBuffer& answer) {
  auto stream = platform::current().open_tcp_stream();
  if (!stream || !stream->connect(server)) return WaitOutcome::failed;
  std::vector<std::uint8_t> framed = framed_for_stream(query);
  WaitOutcome step = transfer_all(*stream, StreamDirection::write, framed, deadline);
  if (step != WaitOutcome::answered) return step;
  // Exactly the bytes of the prefix and then of the message are read, never
  // more: what the peer sends beyond them is left unread.
  std::array<std::uint8_t, 2> prefix{};
  step = transfer_all(*stream, StreamDirection::read, prefix, deadline);
  if (step != WaitOutcome::answered) return step;
  std::size_t length = static_cast<std::size_t>(prefix[0] << 8 | prefix[1]);
  if (length < header_size) return WaitOutcome::failed;
  AnswerBuffer streamed;
  streamed.bytes.assign(std::max(length, max_answer_size) + 1, 0);
  step = transfer_all(*stream, StreamDirection::read, std::span(streamed.bytes).first(length),
                      deadline);
  if (step != WaitOutcome::answered) return step;
  ExchangeCounters& counters = exchange_state().counters;
  if (!is_acceptable_answer(query, std::span(streamed.bytes).first(length), server, server)) {
    ++counters.datagrams_dropped;
    return WaitOutcome::failed;
  }
  take_answer(length, streamed);
  ++counters.answers_accepted;
  answer = std::move(streamed);
  return WaitOutcome::answered;
}

// A truncated answer is asked again over TCP; when that brings no answer,
// the truncated one stays, and reports_server_failure says what it is.
void retry_truncated_over_tcp(const platform::Endpoint& server,
                              std::span<const std::uint8_t> query, Deadline deadline,
                              AnswerBuffer& answer) {
  if (!is_truncated(answer.padded())) return;
  ++exchange_state().counters.tcp_retries;
  ask_over_tcp(server, query, deadline, answer);
}

// What does not show what the name holds: a response code other than
// NOERROR and NXDOMAIN, the extended code of an OPT record included
// (BADVERS), an answer still truncated after the TCP retry (records may be
// missing from it), and an answer without a question section (nothing says
// which question it answers, RFC 5452 9.1).
bool reports_server_failure(const AnswerBuffer& answer) {
  std::uint16_t code = full_response_code(answer.message());
  return (code != 0 && code != response_no_such_name) || is_truncated(answer.padded()) ||
         question_count(answer.message()) == 0;
}

}  // namespace

const std::string& current_query_name() { return exchange_state().current_query_name; }

ExchangeCounters& thread_exchange_counters() { return exchange_state().counters; }

std::uint16_t AnswerBuffer::answer_count() const {
  return static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
}

void AnswerBuffer::hold(std::span<const std::uint8_t> held) {
  bytes.assign(std::max(held.size(), max_answer_size) + 1, 0);
  std::copy(held.begin(), held.end(), bytes.begin());
  size = held.size();
}

std::string encode_dns_name(std::string_view name) {
  std::string encoded;
  encoded.reserve(name.size() + 1);
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    std::string_view piece = name.substr(start, dot - start);
    // A length that does not fit a byte cannot be written; build_query
    // refuses such names before they reach the wire.
    encoded.push_back(static_cast<char>(std::min<std::size_t>(piece.size(), 255)));
    encoded.append(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return encoded;
}

std::string_view name_to_ask(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

bool is_encodable_name(std::string_view name) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    std::size_t length = (dot == std::string_view::npos ? name.size() : dot) - start;
    // An empty label would be written as the zero byte that ends the name:
    // the server would read a shorter name and take its type and class
    // from the bytes of the rest, which the text's author chose.
    if (length == 0 || length > max_label_length) return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Encoded, a name takes a byte more than its text (a length byte where
  // each dot was, and one before the first label), and the zero byte that
  // ends it.
  return name.size() + 2 <= max_name_length;
}

std::optional<std::vector<std::uint8_t>> build_query(std::string_view name, QueryType type,
                                                     std::uint16_t id,
                                                     std::uint16_t edns_payload_size) {
  if (!is_encodable_name(name)) return std::nullopt;
  std::string encoded = encode_dns_name(name);

  auto type_code = static_cast<std::uint16_t>(type);
  std::vector<std::uint8_t> query = {static_cast<std::uint8_t>(id >> 8),
                                     static_cast<std::uint8_t>(id & 0xff),
                                     0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  query.insert(query.end(), encoded.begin(), encoded.end());
  query.push_back(0);
  query.push_back(static_cast<std::uint8_t>(type_code >> 8));
  query.push_back(static_cast<std::uint8_t>(type_code & 0xff));
  query.push_back(0);
  query.push_back(1);
  if (edns_payload_size != 0) append_edns_option_record(query, edns_payload_size);
  return query;
}

std::optional<platform::Ipv4Address> resolve_server_address(const std::string& entry) {
  if (auto address = netutil::parse_dotted_quad(entry)) return address;
  platform::HostLookup lookup = platform::current().lookup_host_ipv4(entry, answer_wait_bound());
  if (lookup.timed_out) ++exchange_state().counters.timeouts;
  return lookup.address;
}

bool is_acceptable_answer(std::span<const std::uint8_t> query,
                          std::span<const std::uint8_t> datagram,
                          const platform::Endpoint& from, const platform::Endpoint& server) {
  if (from != server || datagram.size() < header_size || query.size() < header_size) return false;
  if (datagram[0] != query[0] || datagram[1] != query[1]) return false;
  if ((datagram[2] & qr_bit) == 0) return false;
  WireReader header(datagram, 4);
  std::uint16_t question_count = header.u16();
  std::uint16_t answer_count = header.u16();
  if (question_count == 0) return answer_count == 0;
  return repeats_first_question(query, datagram);
}

namespace {

bool have_name_server(ExchangeState& state) {
  const ResolverSettings& settings = resolver_settings();
  if (settings.name_server_count == 0) discover_name_servers();
  if (settings.name_server_count != 0) return true;
  ++state.counters.no_server;
  return false;
}

std::optional<std::vector<std::uint8_t>> query_for(std::string_view name, QueryType type,
                                                   std::uint16_t id) {
  std::uint16_t payload_size = resolver_settings().use_edns ? edns_udp_payload_size : 0;
  return build_query(name, type, id, payload_size);
}

// Only the first server is ever asked.
std::optional<platform::Endpoint> first_server() {
  auto address = resolve_server_address(resolver_settings().name_servers.front());
  if (!address) return std::nullopt;
  return platform::Endpoint{*address, dns_port};
}

// What is made from an accepted answer may be used for its TTL; an answer
// that may not be kept at all serves the evaluation under way only.
void note_answer_lifetime(const AnswerBuffer& answer) {
  auto now = platform::current().now();
  note_used({now + cacheable_ttl(answer.message()).value_or(std::chrono::seconds(0))});
}

// Whether the question ended without the answer it asked for because DNS
// (or a budget) failed it; a name that cannot be asked is no failure.
bool is_failed_question(ExchangeStatus status) {
  return status == ExchangeStatus::failed || status == ExchangeStatus::server_failure ||
         status == ExchangeStatus::budget_exhausted;
}

ExchangeStatus status_of(WaitOutcome outcome, const AnswerBuffer& answer,
                         ExchangeCounters& counters) {
  switch (outcome) {
    case WaitOutcome::answered:
      break;
    case WaitOutcome::timed_out:
      ++counters.timeouts;
      return ExchangeStatus::failed;
    case WaitOutcome::refused:
      ++counters.connection_refused;
      return ExchangeStatus::failed;
    case WaitOutcome::failed:
      return ExchangeStatus::failed;
  }
  if (reports_server_failure(answer)) {
    ++counters.server_failures;
    return ExchangeStatus::server_failure;
  }
  return ExchangeStatus::answered;
}

// A server that does not know EDNS0 is asked once more, plainly, with a
// fresh identifier, within the same deadline; `query` becomes that query.
WaitOutcome ask_again_without_edns(ExchangeSocket& socket, std::string_view name, QueryType type,
                                   const platform::Endpoint& server, Deadline deadline,
                                   std::vector<std::uint8_t>& query, AnswerBuffer& answer) {
  auto id = next_query_id();
  auto plain = id ? build_query(name, type, *id) : std::nullopt;
  if (!plain || !socket.send(*plain)) return WaitOutcome::failed;
  ++exchange_state().counters.datagrams_sent;
  query = std::move(*plain);
  return await_answer(socket.socket(), query, server, deadline, answer);
}

}  // namespace

// A question on its way: what begin_exchange sent, or how it ended
// without sending.
struct PendingExchange {
  ExchangeStatus status = ExchangeStatus::failed;
  // Set while a query is sent and its answer not yet waited for.
  bool in_flight = false;
  std::string asked;
  QueryType type = QueryType::a;
  std::string server_entry;
  platform::Endpoint server;
  std::vector<std::uint8_t> query;
  std::optional<ExchangeSocket> socket;
  Deadline deadline{};
  // The question asked for the threads that share answers with this one.
  SharedQuestionClaim shared_claim;
};

namespace {

// Everything up to the wait: the name checked, the budget asked, the cache
// looked at, the query sent. An exchange that ends here (nothing to send,
// an answer from the cache, a failed send) holds its status already.
void begin_exchange(PendingExchange& pending, std::string_view name, QueryType type,
                    std::size_t tested_length, AnswerBuffer& answer) {
  // Work that has needed the network once is done again where it may ask:
  // from here on it needs no answers, not even cached ones.
  if (cache_only_refused()) {
    refuse_for_cache_only();
    pending.status = ExchangeStatus::cache_only_refused;
    return;
  }
  ExchangeState& state = exchange_state();
  if (!have_name_server(state)) return;
  // A name with one trailing dot is the same name written from the root.
  std::string_view asked = name_to_ask(name);
  if (tested_length == name.size()) tested_length = asked.size();
  if (tested_length < 5) {
    pending.status = ExchangeStatus::not_askable;
    return;
  }
  state.current_query_name = std::string(asked);
  // A question answered from the cache counts against the budget too, so
  // that a verdict is cut at the same place with the cache on or off.
  if (!question_admitted(state.counters)) {
    pending.status = ExchangeStatus::budget_exhausted;
    return;
  }
  const std::string& server_entry = resolver_settings().name_servers.front();
  AnswerCache::Clock::time_point expires{};
  if (auto cached = cached_answer(asked, static_cast<std::uint16_t>(type), server_entry, &expires,
                                  &pending.shared_claim, answer_wait_bound())) {
    note_used({expires});
    serve_cached_answer(*cached, answer);
    ++state.counters.cache_hits;
    pending.status = ExchangeStatus::answered;
    return;
  }
  // Another thread asked this question and its time-out, which is ours
  // too, ended before an answer came: the question timed out here as well.
  if (pending.shared_claim.waited_out()) {
    ++state.counters.timeouts;
    return;
  }
  // Under a CacheOnlyScope the miss ends here, before anything that could
  // reach the network (the send, a server entry named by host name); a
  // name that could never be asked stays what it is.
  if (cache_only()) {
    pending.status =
        is_encodable_name(asked) ? ExchangeStatus::cache_only_refused : ExchangeStatus::unencodable;
    if (pending.status == ExchangeStatus::cache_only_refused) refuse_for_cache_only();
    return;
  }

  auto id = next_query_id();
  if (!id) return;
  auto query = query_for(asked, type, *id);
  if (!query) {
    pending.status = ExchangeStatus::unencodable;
    return;
  }
  auto server = first_server();
  if (!server) return;
  ExchangeSocket& socket = pending.socket.emplace(*server);
  if (!socket || !socket.send(*query)) {
    ++state.counters.network_unreachable;
    return;
  }
  ++state.counters.datagrams_sent;
  pending.asked = std::string(asked);
  pending.type = type;
  pending.server_entry = server_entry;
  pending.server = *server;
  pending.query = std::move(*query);
  // The time spent waiting for another thread's answer is part of the wait.
  pending.deadline = platform::current().now() + answer_wait_bound() -
                     std::chrono::duration_cast<std::chrono::milliseconds>(pending.shared_claim.waited());
  pending.in_flight = true;
}

// The wait for a sent query's answer and what follows it: the plain
// question again for a server without EDNS, TCP for a truncated answer,
// the answer offered to the cache.
ExchangeStatus finish_exchange(PendingExchange& pending, AnswerBuffer& answer) {
  ExchangeState& state = exchange_state();
  if (!pending.in_flight) {
    pending.shared_claim.release();
    if (is_failed_question(pending.status)) ++state.counters.failed_questions;
    return pending.status;
  }
  pending.in_flight = false;
  ExchangeSocket& socket = *pending.socket;
  WaitOutcome outcome =
      await_answer(socket.socket(), pending.query, pending.server, pending.deadline, answer);
  if (outcome == WaitOutcome::answered && rejects_edns(pending.query, answer)) {
    outcome = ask_again_without_edns(socket, pending.asked, pending.type, pending.server,
                                     pending.deadline, pending.query, answer);
  }
  if (outcome == WaitOutcome::answered) {
    retry_truncated_over_tcp(pending.server, pending.query, pending.deadline, answer);
  }
  // A truncated answer whose whole could not be had over TCP is a server
  // failure (status_of): counted as a failed question like the others.
  pending.status = status_of(outcome, answer, state.counters);
  if (is_failed_question(pending.status)) ++state.counters.failed_questions;
  if (pending.status == ExchangeStatus::answered) {
    note_answer_lifetime(answer);
    remember_answer(pending.asked, static_cast<std::uint16_t>(pending.type), pending.server_entry,
                    answer.message());
  }
  // The threads waiting for this question look again: at the answer just
  // shared, or, when none came, to ask it themselves.
  pending.shared_claim.release();
  return pending.status;
}

}  // namespace


ExchangeStatus run_exchange(std::string_view name, QueryType type, std::size_t tested_length,
                            AnswerBuffer& answer) {
  PendingExchange pending;
  begin_exchange(pending, name, type, tested_length, answer);
  return finish_exchange(pending, answer);
}

ExchangeBatch::ExchangeBatch(std::span<const BatchQuestion> questions)
    : pending_(questions.size()), answers_(questions.size()) {
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const BatchQuestion& question = questions[i];
    begin_exchange(pending_[i], question.name, question.type, question.tested_length, answers_[i]);
  }
}

ExchangeBatch::~ExchangeBatch() {
  // An answer nobody waited for may still arrive: its socket is closed
  // rather than kept for the next question, which would read it as a
  // stray.
  for (PendingExchange& pending : pending_) {
    if (pending.in_flight) pending.socket->let_go();
  }
}

ExchangeStatus ExchangeBatch::finish(std::size_t index, AnswerBuffer& answer) {
  answer = std::move(answers_[index]);
  return finish_exchange(pending_[index], answer);
}

Asked<StringArray> query_a(const std::string& name) {
  return ask_and_decode<StringArray>(name, QueryType::a, name.size(), [](AnswerBuffer& answer) {
    return decode_a_answers(answer.message(), 12, answer.answer_count());
  });
}

Asked<StringArray> query_mx_hosts(const std::string& name) {
  return ask_and_decode<StringArray>(name, QueryType::mx, name.size(), [](AnswerBuffer& answer) {
    decode_mx_answers(answer.message(), 12, answer.answer_count());
    return mx_scratch().sorted_mx_hosts;
  });
}

}  // namespace kalvora::resolver

namespace kalvora {

ExchangeCounters exchange_counters() { return resolver::exchange_state().counters; }

}  // namespace kalvora
