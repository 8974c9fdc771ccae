/*
 * Reads big-endian integers and byte runs from a message it only views, between a cursor and an
 * end bound. Reads pass through has(), which sets the failure flag when too few bytes are left.
 * Sub-readers from take() and at() share the message but have their own cursor and flag.
 */
#include "resolver/wire_reader.h"

namespace kalvora::resolver {

WireReader::WireReader(std::span<const std::uint8_t> message, std::size_t position)
    : WireReader(message, position, message.size()) {}

WireReader::WireReader(std::span<const std::uint8_t> message, std::size_t position,
                       std::size_t end)
    : message_(message), position_(position), end_(end), failed_(position > end) {
  if (failed_) position_ = end_;
}

bool WireReader::has(std::size_t count) {
  // position_ stays at or below end_, so the subtraction cannot wrap, while position_ + count
  // could for a huge count.
  if (failed_ || end_ - position_ < count) {
    failed_ = true;
    return false;
  }
  return true;
}

std::uint8_t WireReader::u8() {
  if (!has(1)) return 0;
  return message_[position_++];
}

std::uint16_t WireReader::u16() {
  if (!has(2)) return 0;
  auto value = static_cast<std::uint16_t>((message_[position_] << 8) | message_[position_ + 1]);
  position_ += 2;
  return value;
}

std::uint32_t WireReader::u32() {
  // Two statements fix the order of the reads. With two bytes left, high succeeds, low fails and
  // the result is 0.
  std::uint32_t high = u16();
  std::uint32_t low = u16();
  return failed_ ? 0 : (high << 16) | low;
}

std::uint8_t WireReader::peek() {
  if (!has(1)) return 0;
  return message_[position_];
}

std::span<const std::uint8_t> WireReader::bytes(std::size_t count) {
  if (!has(count)) return {};
  auto taken = message_.subspan(position_, count);
  position_ += count;
  return taken;
}

void WireReader::skip(std::size_t count) {
  if (has(count)) position_ += count;
}

WireReader WireReader::take(std::size_t count) {
  if (!has(count)) {
    WireReader failed(message_, end_, end_);
    failed.failed_ = true;
    return failed;
  }
  WireReader part(message_, position_, position_ + count);
  position_ += count;
  return part;
}

WireReader WireReader::at(std::size_t position) const { return WireReader(message_, position); }

}  // namespace kalvora::resolver
