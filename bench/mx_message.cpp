/*
 * Builds a DNS reply of an exact byte size by writing the header and question, appending MX
 * records until the space is used up, and then patching the final record count into the header.
 */
#include "mx_message.h"

#include <stdexcept>
#include <string>

namespace kalvora::bench {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// Owner pointer, TYPE, CLASS, TTL, RDLENGTH, PREFERENCE, one label, pointer.
constexpr std::size_t record_overhead = 2 + 2 + 2 + 4 + 2 + 2 + 1 + 2;

void put_record(std::vector<std::uint8_t>& out, std::uint16_t preference, const std::string& label) {
  put16(out, 0xC00C);
  put16(out, 15);
  put16(out, 1);
  put16(out, 0);
  put16(out, 3600);
  // RDLENGTH covers the preference, the length byte, the label and the closing pointer: 2 + 1 + 3
  // + 2 = 8 for mx0.
  put16(out, static_cast<std::uint16_t>(2 + 1 + label.size() + 2));
  put16(out, preference);
  out.push_back(static_cast<std::uint8_t>(label.size()));
  out.insert(out.end(), label.begin(), label.end());
  put16(out, 0xC00C);
}

}  // namespace

MxMessage make_mx_message(std::size_t size) {
  MxMessage message;
  auto& out = message.bytes;
  out = {0x12, 0x81, 0x81, 0x80, 0, 1, 0, 0, 0, 0, 0, 0,
         7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, 0, 15, 0, 1};
  std::uint16_t count = 0;
  while (true) {
    std::string label = "mx" + std::to_string(count);
    std::size_t left = size - out.size();
    if (left < record_overhead + label.size()) break;
    // The last record takes up what remains, so the message is exactly full.
    if (left < 2 * (record_overhead + label.size()) + 2 && left - record_overhead <= 63) {
      // At size 2048, mx95 finds 34 bytes left and gains 34 - 17 - 4 = 13 letters, so the message
      // ends with 96 records.
      label.append(left - record_overhead - label.size(), 'x');
    }
    // Preferences 0..63 in a scrambled order: many ties, never sorted.
    put_record(out, static_cast<std::uint16_t>((count * 37 + 11) % 64), label);
    ++count;
  }
  // A size leaving 1 to 19 bytes after the 29-byte header and question cannot hold even mx0's
  // 20-byte record and throws.
  if (out.size() != size) throw std::logic_error("the MX message does not fill its size");
  out[6] = static_cast<std::uint8_t>(count >> 8);
  out[7] = static_cast<std::uint8_t>(count & 0xff);
  message.answer_count = count;
  return message;
}

}  // namespace kalvora::bench
