// Fuzz target for the acceptance test of answers. The first byte chooses the
// question (one of a few names and types) and where the datagram came from,
// the second is the high byte of the query identifier (its low byte is
// 0x81, as the saved inputs were made), the rest is the datagram. The
// result is compared with an independent statement of the rule: same
// sender, at least a header, the query's identifier, the QR bit, and either
// no question and no answers, or the query's first question repeated with
// ASCII letters in any case.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz_input.h"
#include "platform/platform.h"
#include "resolver/exchange.h"

using kalvora::fuzz::require;
using kalvora::platform::Endpoint;
using kalvora::resolver::QueryType;

namespace {

constexpr std::array<std::string_view, 4> names = {
    "mail.example.com", "n1.Bench.Example.COM", "10.2.0.192.in-addr.arpa", "example.org."};
constexpr std::array<QueryType, 4> types = {QueryType::a, QueryType::mx, QueryType::ptr,
                                            QueryType::txt};

std::uint8_t fold(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// The length of the first question of a query as written: the name up to
// its first zero byte, then type and class.
std::size_t question_length(std::span<const std::uint8_t> query) {
  std::size_t i = 12;
  while (query[i] != 0) i += 1 + query[i];
  return i + 1 + 4 - 12;
}

bool expected(std::span<const std::uint8_t> query, std::span<const std::uint8_t> datagram,
              const Endpoint& from, const Endpoint& server) {
  if (!(from == server) || datagram.size() < 12) return false;
  if (datagram[0] != query[0] || datagram[1] != query[1]) return false;
  if ((datagram[2] & 0x80) == 0) return false;  // a query, not a response
  if (kalvora::fuzz::u16_at(datagram, 4) == 0) return kalvora::fuzz::u16_at(datagram, 6) == 0;
  std::size_t length = question_length(query);
  if (datagram.size() < 12 + length) return false;
  for (std::size_t i = 12; i < 12 + length; ++i) {
    if (fold(datagram[i]) != fold(query[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t choice = data[0];
  auto id = static_cast<std::uint16_t>(data[1] << 8 | kalvora::resolver::query_id_low_byte);
  // The exchange asks a name with a trailing dot without it.
  auto query = kalvora::resolver::build_query(kalvora::resolver::name_to_ask(names[choice & 3]),
                                              types[(choice >> 2) & 3], id);
  require(query.has_value(), "the fixed names can be asked");

  Endpoint server{{{127, 0, 0, (choice & 0x40) ? std::uint8_t{2} : std::uint8_t{1}}}, 53};
  Endpoint from = server;
  if (choice & 0x10) from.address.octets[3] ^= 0x04;
  if (choice & 0x20) from.port = (choice & 0x80) ? 5353 : 0;

  auto bytes = kalvora::fuzz::exact_copy(data + 2, size - 2);
  std::span<const std::uint8_t> datagram(bytes.data(), bytes.size());
  std::span<const std::uint8_t> sent(query->data(), query->size());

  bool accepted = kalvora::resolver::is_acceptable_answer(sent, datagram, from, server);
  require(accepted == expected(sent, datagram, from, server), "acceptance follows the rule");
  return 0;
}
