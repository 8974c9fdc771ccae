#pragma once
// The one way DNS messages are read: a cursor over the received bytes with
// a sticky error. A read past the end fails, returns zero and leaves the
// reader failed, so a record header is a few reads and one check.

#include <cstddef>
#include <cstdint>
#include <span>

namespace kalvora::resolver {

class WireReader {
 public:
  /// A reader over the whole message, starting at `position`.
  explicit WireReader(std::span<const std::uint8_t> message, std::size_t position = 0);

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  /// The next byte without moving; 0 (and failed) past the end.
  std::uint8_t peek();
  /// The next `count` bytes; empty (and failed) when fewer remain.
  std::span<const std::uint8_t> bytes(std::size_t count);
  void skip(std::size_t count);

  /// A reader over the next `count` bytes of the same message, which still
  /// resolves compression pointers against the whole message; this reader
  /// moves past them. Fails both when fewer remain.
  WireReader take(std::size_t count);
  /// A reader over the same message at another place, for a compression
  /// pointer's target.
  WireReader at(std::size_t position) const;

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return failed_ ? 0 : end_ - position_; }
  bool ok() const { return !failed_; }
  void fail() { failed_ = true; }
  std::span<const std::uint8_t> message() const { return message_; }

 private:
  WireReader(std::span<const std::uint8_t> message, std::size_t position, std::size_t end);
  bool has(std::size_t count);

  std::span<const std::uint8_t> message_;
  std::size_t position_;
  std::size_t end_;
  bool failed_ = false;
};

}  // namespace kalvora::resolver
