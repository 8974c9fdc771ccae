// Fuzz target for name decoding. The first two bytes of the input give the
// byte index at which decoding starts; the rest is the message.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz_input.h"
#include "resolver/answer_decode.h"
#include "resolver/wire_reader.h"

using kalvora::fuzz::require;
using kalvora::resolver::WireReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t requested = static_cast<std::size_t>(data[0] << 8 | data[1]);
  auto bytes = kalvora::fuzz::exact_copy(data + 2, size - 2);
  std::span<const std::uint8_t> message(bytes.data(), bytes.size());
  const std::size_t start = requested % (message.size() + 1);

  std::size_t position = start;
  std::string name;
  bool decoded = kalvora::resolver::decode_dns_name(message, position, name);

  // The reader form gives the same name and stops at the same place.
  WireReader reader(message, start);
  std::string name_from_reader = "prefix";
  bool decoded_from_reader = kalvora::resolver::decode_dns_name(reader, name_from_reader);
  require(decoded == decoded_from_reader, "both forms agree on success");
  require(decoded == reader.ok(), "the reader fails exactly when decoding fails");
  require(name_from_reader == "prefix" + name, "the name is appended");
  require(position <= message.size(), "position stays inside the message");

  if (decoded) {
    require(position > start, "a decoded name moves the position");
    require(position == reader.position(), "both forms end at the same byte");
    // Skipping the name lands where decoding stopped.
    WireReader skipper(message, start);
    kalvora::resolver::skip_dns_name(skipper);
    require(skipper.ok() && skipper.position() == position, "skip agrees with decode");
    // Every byte of the name comes from the message; jumps only go back, so
    // no name can be longer than the message read once per jump.
    require(name.size() <= message.size() * message.size(), "name length is bounded");
  }
  return 0;
}
