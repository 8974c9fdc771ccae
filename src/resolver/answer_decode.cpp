/*
 * Walks received DNS messages from front to back and pulls out response codes, names, addresses
 * and mail hosts. Names vary in length, so a record is reached only by reading or skipping
 * whatever precedes it. Failure is kept in the WireReader, so ok() is checked after a group of
 * reads, before their values are used. MX results also stay in per-thread scratch, which the next
 * MX answer decoded on that thread replaces.
 */
#include "resolver/answer_decode.h"

#include <algorithm>
#include <optional>

#include "platform/platform.h"
#include "text/text_rules.h"

namespace kalvora::resolver {
namespace {

constexpr std::uint8_t pointer_bits = 0xC0;
constexpr std::uint16_t type_a = 1;
constexpr std::uint16_t type_mx = 15;
constexpr std::uint16_t type_opt = 41;

}  // namespace

MxScratch& mx_scratch() {
  thread_local MxScratch scratch;
  return scratch;
}

std::uint8_t response_code(std::span<const std::uint8_t> message) {
  constexpr std::uint8_t response_code_mask = 0x0f;
  return WireReader(message, 3).u8() & response_code_mask;
}

bool is_truncated(std::span<const std::uint8_t> message) {
  constexpr std::uint8_t truncated_bit = 0x02;
  return (WireReader(message, 2).u8() & truncated_bit) != 0;
}

std::uint16_t question_count(std::span<const std::uint8_t> message) {
  return WireReader(message, 4).u16();
}

std::uint16_t full_response_code(std::span<const std::uint8_t> message) {
  std::uint16_t header_code = response_code(message);
  WireReader reader(message, 4);
  std::uint16_t questions = reader.u16();
  // Answer and authority records come before the additional section.
  std::uint32_t records_before = std::uint32_t{reader.u16()} + reader.u16();
  std::uint16_t additional = reader.u16();
  for (std::uint16_t i = 0; i < questions && reader.ok(); ++i) skip_question(reader);
  // The counter is 32 bits wide because two full counts add up to 131070, which a 16-bit counter
  // would never reach.
  for (std::uint32_t i = 0; i < records_before && reader.ok(); ++i) {
    reader.skip(read_record_header(reader).rdlength);
  }
  for (std::uint16_t i = 0; i < additional && reader.ok(); ++i) {
    RecordHeader record = read_record_header(reader);
    reader.skip(record.rdlength);
    if (!reader.ok()) break;
    // The OPT record's TTL field: the extended code in its first byte.
    if (record.type == type_opt) {
      // The shift puts the extended byte above the header's four bits: an extended byte of 1 and a
      // header code of 0 give 16.
      return static_cast<std::uint16_t>((record.ttl >> 24) << 4 | header_code);
    }
  }
  return header_code;
}

// Until the first pointer the cursor is the caller's reader; after it, a copy. The caller's reader
// thus stays just behind the pointer, where the next field begins.
bool decode_dns_name(WireReader& reader, std::string& name) {
  WireReader jumped = reader;
  WireReader* cursor = &reader;
  std::size_t run_start = reader.position();
  while (true) {
    std::uint8_t length = cursor->u8();
    if (!cursor->ok()) break;
    if (length == 0) return true;
    if ((length & pointer_bits) == pointer_bits) {
      // The low six bits of the first byte are the high part of the offset: C0 0C gives 12, the
      // first byte after the header.
      std::size_t target = static_cast<std::size_t>(length & ~pointer_bits) << 8 | cursor->u8();
      // RFC 1035 4.1.4: a pointer refers to a prior occurrence of a name.
      // Requiring each jump to land before the previous one ends every walk.
      if (!cursor->ok() || target >= run_start) break;
      run_start = target;
      jumped = reader.at(target);
      cursor = &jumped;
      continue;
    }
    auto label = cursor->bytes(length);
    if (!cursor->ok()) break;
    name.append(label.begin(), label.end());
    if (cursor->peek() != 0) name.push_back('.');
    if (!cursor->ok()) break;
  }
  // After a jump only the copy has failed, so the caller's reader is failed here too. Labels
  // already appended stay in the name.
  reader.fail();
  return false;
}

bool decode_dns_name(std::span<const std::uint8_t> message, std::size_t& position,
                     std::string& name) {
  WireReader reader(message, position);
  bool decoded = decode_dns_name(reader, name);
  position = reader.position();
  return decoded;
}

void skip_dns_name(WireReader& reader) {
  while (reader.ok()) {
    std::uint8_t length = reader.u8();
    if (length == 0) return;
    if ((length & pointer_bits) == pointer_bits) {
      reader.skip(1);
      return;
    }
    reader.skip(length);
  }
}

void skip_question(WireReader& reader) {
  skip_dns_name(reader);
  reader.skip(4);
}

namespace {

RecordHeader read_fields_after_owner(WireReader& reader) {
  RecordHeader header;
  header.type = reader.u16();
  reader.skip(2);
  header.ttl = reader.u32();
  header.rdlength = reader.u16();
  return header;
}

}  // namespace

RecordHeader read_record_header(WireReader& reader) {
  skip_dns_name(reader);
  return read_fields_after_owner(reader);
}

RecordHeader read_record_header(WireReader& reader, std::string& owner) {
  owner.clear();
  // The result can be ignored because a refused name also fails the reader, which the caller must
  // check.
  decode_dns_name(reader, owner);
  return read_fields_after_owner(reader);
}

StringArray decode_a_answers(std::span<const std::uint8_t> message, std::size_t offset,
                             std::uint16_t answer_count) {
  WireReader reader(message, offset);
  skip_question(reader);
  StringArray addresses;
  for (std::uint16_t i = 0; i < answer_count; ++i) {
    RecordHeader header = read_record_header(reader);
    // Data of every type is consumed, so the next header is read from the right place.
    auto data = reader.bytes(header.rdlength);
    if (!reader.ok()) break;
    if (header.type == type_a && data.size() == 4 && data[0] != 0) {
      platform::Ipv4Address address;
      std::copy(data.begin(), data.end(), address.octets.begin());
      addresses.push_back(netutil::format_dotted_quad(address));
    }
  }
  addresses.emplace_back();
  return addresses;
}

std::string decode_mx_answers(std::span<const std::uint8_t> message, std::size_t offset,
                              std::uint16_t answer_count) {
  MxScratch& mx = mx_scratch();
  mx.mx_records.clear();
  mx.best_mx_host.clear();
  mx.sorted_mx_hosts.clear();
  // Every 16-bit value, 0 included, is a valid preference, so "none yet" needs a state of its own.
  std::optional<std::uint16_t> best_preference;

  WireReader reader(message, offset);
  skip_question(reader);
  for (std::uint16_t i = 0; i < answer_count; ++i) {
    RecordHeader header = read_record_header(reader);
    if (!reader.ok() || header.type != type_mx) break;
    WireReader data = reader.take(header.rdlength);
    std::uint16_t preference = data.u16();
    std::string host;
    if (!data.ok() || !decode_dns_name(data, host)) break;
    // An exchange that is the root name is no host.
    if (text::trim_spaces(host).empty()) continue;
    // Strictly smaller, so the first of equals wins, as in the stable sort: a 20, b 10, c 10 gives
    // b as best and b, c, a as the order.
    if (!best_preference || preference < *best_preference) {
      best_preference = preference;
      mx.best_mx_host = host;
    }
    mx.mx_records.emplace_back(std::move(host), preference);
  }

  sort_mx_records();
  // Without records the host list stays wholly empty; the closing empty entry is added only after
  // real hosts.
  if (!mx.mx_records.empty()) {
    for (const auto& record : mx.mx_records) mx.sorted_mx_hosts.push_back(record.first);
    mx.sorted_mx_hosts.emplace_back();
  }
  return mx.best_mx_host;
}

void sort_mx_records() {
  auto& records = mx_scratch().mx_records;
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
}

}  // namespace kalvora::resolver
