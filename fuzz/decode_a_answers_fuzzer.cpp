// Fuzz target for address answers: the input is a received answer message,
// decoded as the exchange does (from the question at index 12, with the
// answer count of the header).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_input.h"
#include "resolver/answer_decode.h"

using kalvora::fuzz::require;

namespace {

bool is_dotted_quad(const std::string& text) {
  int pieces = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string piece = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (piece.empty() || piece.size() > 3 || (piece.size() > 1 && piece[0] == '0')) return false;
    for (char c : piece) {
      if (c < '0' || c > '9') return false;
    }
    if (std::stoi(piece) > 255 || (pieces == 0 && piece == "0")) return false;
    ++pieces;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return pieces == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Shorter datagrams are never accepted as answers.
  if (size < 12) return 0;
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  std::span<const std::uint8_t> message(bytes.data(), bytes.size());
  const std::uint16_t answer_count = kalvora::fuzz::u16_at(message, 6);

  auto addresses = kalvora::resolver::decode_a_answers(message, 12, answer_count);
  require(!addresses.empty(), "the list always ends with an empty entry");
  require(addresses.back().empty(), "the last entry is empty");
  require(addresses.size() <= static_cast<std::size_t>(answer_count) + 1,
          "at most one address per answer record");
  for (std::size_t i = 0; i + 1 < addresses.size(); ++i) {
    require(is_dotted_quad(addresses[i]), "every address is a dotted quad");
  }
  return 0;
}
