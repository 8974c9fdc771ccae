#pragma once
// Reading one whole raw message for the commands that check a message as a
// mail server receives it, with a bound on what is kept.

#include <cstddef>
#include <iosfwd>
#include <string>

namespace kalvora::cli {

/// The largest message a message command reads; a larger one is refused.
inline constexpr std::size_t max_message_bytes = std::size_t{64} << 20;

struct MessageFile {
  std::string text;
  /// Why the message could not be had ("" when it was read whole).
  std::string problem;
};

/// The message in the file at `path`, or on `in` for "-".
MessageFile read_message_file(const std::string& path, std::istream& in);

}  // namespace kalvora::cli
