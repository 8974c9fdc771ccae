#pragma once
// Reverse-name lookups: an address turned into its name under
// "in-addr.arpa" (RFC 1035, 3.5), the PTR question, and the choice of one
// host name out of the answer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kalvora::resolver {

/// The PTR repeat fields of the calling thread.
struct ReverseState {
  /// The address of the PTR question being asked.
  std::string ptr_query_address;
  /// Set when a decoding starts a repeat of the question; cleared by the
  /// next decoding that would repeat and finds it set.
  bool ptr_repeat_pending = false;
};

ReverseState& reverse_state();

/// The four pieces of an address separated by "." or "-", in reverse order
/// and joined by "."; nothing when the text does not have four pieces.
/// Pieces after the fourth are ignored, and nothing checks that they are
/// numbers.
std::optional<std::string> reverse_ip_octets(std::string_view address);

/// The host name registered for an address, or "".
std::string query_ptr(const std::string& address);

/// The host name out of a PTR answer. An answer with several records or an
/// authority section has the whole question asked once more, and the second
/// answer decides.
std::string decode_ptr_answer(std::span<const std::uint8_t> message, std::size_t offset,
                              std::uint16_t answer_count);

}  // namespace kalvora::resolver
