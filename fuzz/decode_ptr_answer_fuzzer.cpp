// Fuzz target for reverse-name answers: the input is a received PTR answer
// message. No address is being asked on this thread, so the decoder never
// repeats the question and nothing is sent.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_input.h"
#include "kalvora/metrics.h"
#include "resolver/reverse.h"

using kalvora::fuzz::require;

namespace {
unsigned code_of(char c) { return static_cast<unsigned char>(c); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 12) return 0;
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  std::span<const std::uint8_t> message(bytes.data(), bytes.size());
  const std::uint16_t answer_count = kalvora::fuzz::u16_at(message, 6);

  auto& state = kalvora::resolver::reverse_state();
  require(state.ptr_query_address.empty(), "no address is being asked");

  std::string host = kalvora::resolver::decode_ptr_answer(message, 12, answer_count);
  require(!state.ptr_repeat_pending, "no repeat was started");
  require(kalvora::exchange_counters().datagrams_sent == 0, "nothing was sent");
  if (!host.empty()) {
    require(host.size() >= 6, "a host name has at least 6 characters");
    require(host.find_first_of("\\/") == std::string::npos, "no slashes in a host name");
    require(host.front() != '.' && host.back() != '.', "no dot at either end");
    require(code_of(host.front()) <= 128 && code_of(host.back()) <= 128, "plain end characters");
    require(kalvora::fuzz::u16_at(message, 8) == 0, "an authority section yields no name alone");
  }
  return 0;
}
