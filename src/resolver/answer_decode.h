#pragma once
// Decoding of DNS answer messages (RFC 1035, 4.1): names with compression,
// address answers and mail-exchanger answers. Every decoder reads through a
// WireReader over the received message and stops cleanly at the first byte
// it cannot read; what was decoded before that point is kept.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kalvora/variant.h"
#include "resolver/wire_reader.h"

namespace kalvora::resolver {

/// The mail-exchanger records of the last MX answer decoded on the thread,
/// read by the member that asked right after the decoding.
struct MxScratch {
  std::vector<std::pair<std::string, std::uint16_t>> mx_records;
  std::string best_mx_host;
  std::vector<std::string> sorted_mx_hosts;
};

/// The calling thread's mail-exchanger scratch.
MxScratch& mx_scratch();

/// Response codes of a message header (RFC 1035, 4.1.1).
inline constexpr std::uint8_t response_format_error = 1;
inline constexpr std::uint8_t response_no_such_name = 3;

/// The response code of a message: the low four bits of the header's
/// fourth byte (0 when the message is shorter).
std::uint8_t response_code(std::span<const std::uint8_t> message);

/// Whether the header's TC bit is set: the server cut the message short.
bool is_truncated(std::span<const std::uint8_t> message);

/// The number of questions the header announces (0 when the message is
/// shorter than a header).
std::uint16_t question_count(std::span<const std::uint8_t> message);

/// The whole response code (RFC 6891, 6.1.3): the header's four bits with,
/// above them, the eight bits that an OPT record of the additional section
/// carries (BADVERS is 16). The header's code alone when the message has no
/// OPT record or cannot be read as far as it.
std::uint16_t full_response_code(std::span<const std::uint8_t> message);

/// Appends the name at the reader's position to `name` (labels joined by
/// ".", no trailing dot, the root as "") and moves the reader past the name
/// as written there. A compression pointer must point before the run of
/// labels that holds it, which rules out loops. False (and the reader
/// failed) when the name runs past the message or a pointer is refused.
bool decode_dns_name(WireReader& reader, std::string& name);
/// The same at a byte index of a message; `position` moves past the name.
bool decode_dns_name(std::span<const std::uint8_t> message, std::size_t& position,
                     std::string& name);

/// Moves past a name without reading it: labels up to the zero byte, or up
/// to and including a compression pointer.
void skip_dns_name(WireReader& reader);

/// Moves past a question: its name, type and class.
void skip_question(WireReader& reader);

/// What the walks and the answer cache read of a resource record's header;
/// the class plays no part.
struct RecordHeader {
  std::uint16_t type = 0;
  /// As written: a TTL with its top bit set (RFC 2181, 8) is left to the
  /// reader that uses it.
  std::uint32_t ttl = 0;
  std::uint16_t rdlength = 0;
};

/// Reads a record's owner name, TYPE, CLASS, TTL and RDLENGTH, leaving the
/// reader at the record's data.
RecordHeader read_record_header(WireReader& reader);
/// The same, with the owner name decoded into `owner` (replacing what it
/// held); the reader fails when the name cannot be decoded.
RecordHeader read_record_header(WireReader& reader, std::string& owner);

/// The addresses of the A records of the answer section in answer order,
/// followed by one empty entry. Records of other types (a CNAME before the
/// addresses) are passed over.
StringArray decode_a_answers(std::span<const std::uint8_t> message, std::size_t offset,
                             std::uint16_t answer_count);

/// Rebuilds the thread's mail-exchanger scratch from an MX answer and
/// returns the best host ("" when none). The walk stops at the first record
/// that is not an MX record.
std::string decode_mx_answers(std::span<const std::uint8_t> message, std::size_t offset,
                              std::uint16_t answer_count);

/// Orders the scratch's records by preference, ties in answer order.
void sort_mx_records();

}  // namespace kalvora::resolver
