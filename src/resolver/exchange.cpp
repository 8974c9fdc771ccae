#include "resolver/exchange.h"

#include <algorithm>

#include "kalvora/metrics.h"
#include "resolver/answer_cache.h"
#include "resolver/answer_decode.h"
#include "resolver/exchange_socket.h"
#include "resolver/query_id.h"
#include "resolver/settings.h"
#include "resolver/wire_reader.h"
#include "text/text_rules.h"

namespace kalvora::resolver {
namespace {

constexpr std::size_t header_size = 12;
constexpr std::uint8_t qr_bit = 0x80;
constexpr std::size_t max_label_length = 63;
constexpr std::size_t max_name_length = 255;

struct ExchangeState {
  std::string current_query_name;
  ExchangeCounters counters;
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
  return std::chrono::milliseconds(resolver_settings().dns_timeout_ms / 10 * 10);
}

std::chrono::milliseconds whole_milliseconds_until(std::chrono::steady_clock::time_point deadline,
                                                   std::chrono::steady_clock::time_point now) {
  return std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
}

enum class WaitOutcome { answered, timed_out, failed };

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
  std::size_t size = std::min(message.size(), max_answer_size);
  std::copy_n(message.begin(), size, answer.bytes.begin());
  take_answer(size, answer);
}

// Waits for the answer. The deadline is looked at after every datagram as
// well, so that a sender who keeps the port busy cannot hold the call.
WaitOutcome await_answer(platform::UdpSocket& socket, std::span<const std::uint8_t> query,
                         const platform::Endpoint& server, AnswerBuffer& answer) {
  platform::Platform& machine = platform::current();
  ExchangeCounters& counters = exchange_state().counters;
  const auto deadline = machine.now() + answer_wait_bound();
  std::span<std::uint8_t> receive_area(answer.bytes.data(), max_answer_size);
  for (auto now = machine.now(); now < deadline; now = machine.now()) {
    platform::WaitResult waited = socket.wait_readable(whole_milliseconds_until(deadline, now));
    if (waited == platform::WaitResult::failed) return WaitOutcome::failed;
    if (waited == platform::WaitResult::timed_out) continue;
    platform::Endpoint from;
    while (auto size = socket.receive(receive_area, from)) {
      std::span<const std::uint8_t> datagram(answer.bytes.data(), *size);
      if (is_acceptable_answer(query, datagram, from, server)) {
        take_answer(*size, answer);
        ++counters.answers_accepted;
        return WaitOutcome::answered;
      }
      ++counters.datagrams_dropped;
      if (machine.now() >= deadline) break;
    }
  }
  return WaitOutcome::timed_out;
}

// A response code other than NOERROR and NXDOMAIN, or a truncated answer
// that holds no record, says that the server could not answer.
bool reports_server_failure(const AnswerBuffer& answer) {
  std::uint8_t response_code = answer.bytes[3] & 0x0f;
  bool truncated = (answer.bytes[2] & 0x02) != 0;
  return (response_code != 0 && response_code != 3) || (truncated && answer.answer_count() == 0);
}

}  // namespace

const std::string& current_query_name() { return exchange_state().current_query_name; }

std::uint16_t AnswerBuffer::answer_count() const {
  return static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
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

std::optional<std::vector<std::uint8_t>> build_query(std::string_view name, QueryType type,
                                                     std::uint16_t id) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    std::size_t length = (dot == std::string_view::npos ? name.size() : dot) - start;
    if (length > max_label_length) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  std::string encoded = encode_dns_name(name);
  if (encoded.size() + 1 > max_name_length) return std::nullopt;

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
  return query;
}

std::optional<platform::Ipv4Address> resolve_server_address(const std::string& entry) {
  if (auto address = platform::parse_dotted_quad(entry)) return address;
  return platform::current().lookup_host_ipv4(entry).address;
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

ExchangeStatus run_exchange(std::string_view name, QueryType type, std::size_t tested_length,
                            AnswerBuffer& answer) {
  ExchangeState& state = exchange_state();
  const ResolverSettings& settings = resolver_settings();
  if (settings.name_server_count == 0) discover_name_servers();
  if (settings.name_server_count == 0) {
    ++state.counters.no_server;
    return ExchangeStatus::failed;
  }
  if (tested_length < 5) return ExchangeStatus::not_askable;
  state.current_query_name = std::string(name);
  const std::string& server_entry = settings.name_servers.front();
  if (auto cached = cached_answer(name, static_cast<std::uint16_t>(type), server_entry)) {
    serve_cached_answer(*cached, answer);
    ++state.counters.cache_hits;
    return ExchangeStatus::answered;
  }

  auto id = next_query_id();
  if (!id) return ExchangeStatus::failed;
  auto query = build_query(name, type, *id);
  if (!query) return ExchangeStatus::unencodable;
  // Only the first server is ever asked.
  auto server_address = resolve_server_address(settings.name_servers.front());
  if (!server_address) return ExchangeStatus::failed;
  platform::Endpoint server{*server_address, dns_port};
  ExchangeSocket socket(server);
  if (!socket || !socket.send(*query)) return ExchangeStatus::failed;
  ++state.counters.datagrams_sent;

  switch (await_answer(socket.socket(), *query, server, answer)) {
    case WaitOutcome::answered:
      break;
    case WaitOutcome::timed_out:
      ++state.counters.timeouts;
      return ExchangeStatus::failed;
    case WaitOutcome::failed:
      return ExchangeStatus::failed;
  }
  if (reports_server_failure(answer)) {
    ++state.counters.server_failures;
    return ExchangeStatus::server_failure;
  }
  remember_answer(name, static_cast<std::uint16_t>(type), server_entry, answer.message());
  return ExchangeStatus::answered;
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
