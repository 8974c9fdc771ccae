#pragma once
// Reading what the tool is given, with a bound on everything it keeps: batch
// lines, and the header block of a message, whose line ends it turns into
// CR LF on the way in.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kalvora::cli {

/// The longest batch line the tool takes (a header text in JSON with every
/// byte escaped fits); a longer line is refused for itself alone.
inline constexpr std::size_t max_batch_line_bytes = std::size_t{4} << 20;
/// The longest header block analyze takes, after its line ends are CR LF.
inline constexpr std::size_t max_header_bytes = std::size_t{1} << 20;
/// The longest body analyze keeps for DKIM; a longer one is not verified.
inline constexpr std::size_t max_body_bytes = std::size_t{16} << 20;

enum class LineRead {
  /// A line was read into `line`.
  line,
  /// The line was longer than the limit; `line` holds its first `limit`
  /// bytes and the rest of it was read and dropped.
  too_long,
  /// Nothing was left to read.
  end,
};

/// Reads one line without its "\n"; the last line may lack its "\n".
LineRead read_bounded_line(std::istream& in, std::string& line, std::size_t limit);

/// The header block of a message as the component takes it.
struct HeaderBlock {
  /// Up to and with the first empty line (the whole input when it has
  /// none), every bare LF turned into CR LF.
  std::string text;
  /// More than the limit came before the end of the header.
  bool too_long = false;
  /// When a body bound was given: the body after the empty line, its line
  /// ends made CR LF as in `text`, and whether all of it fitted the bound
  /// (`body` is empty when not).
  std::string body;
  bool body_whole = false;
  /// The input could not be read; `error_number` says why (0 when unknown).
  bool unreadable = false;
  int error_number = 0;
};

/// Reads the header block of one message; without a `body_limit` the body
/// is not read beyond the block that held the end of the header, with one
/// it is kept up to that many bytes. `already_read` is the start of the
/// input that the caller took from the stream before.
HeaderBlock read_header_block(std::istream& in, std::size_t limit,
                              std::string_view already_read = {}, std::size_t body_limit = 0);

/// The messages of one input, one at a time. An input whose first line
/// begins with "From " is an mbox file: every line that begins with "From "
/// starts the next message (bodies written to mbox escape such lines as
/// ">From "), and each message's header block is read as from a file of its
/// own. Any other input is one message. Only the current header (and with
/// a `body_limit`, at most that much of its body) is kept, so an mbox file
/// of any size is read in bounded memory.
class MessageSource {
 public:
  MessageSource(std::istream& in, std::size_t limit, std::size_t body_limit = 0)
      : in_(in), limit_(limit), body_limit_(body_limit) {}
  /// The next message's header block, or false at the end of the input.
  bool next(HeaderBlock& block);
  /// Whether the input turned out to be an mbox file (known after the first
  /// next()).
  bool is_mbox() const { return mbox_; }

 private:
  bool next_in_mbox(HeaderBlock& block);

  std::istream& in_;
  std::size_t limit_;
  std::size_t body_limit_;
  bool started_ = false;
  bool mbox_ = false;
  bool done_ = false;
};

}  // namespace kalvora::cli
