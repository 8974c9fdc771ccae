#include "input_limits.h"

#include <array>
#include <cerrno>
#include <istream>

namespace kalvora::cli {
namespace {

using Traits = std::istream::traits_type;

// Mail on disk (Maildir, mbox exports) ends lines with LF alone; the header
// rules of the component split lines at CR LF.
void append_with_crlf(std::string& text, char c, char& previous) {
  if (c == '\n' && previous != '\r') text.push_back('\r');
  text.push_back(c);
  previous = c;
}

bool ends_header(const std::string& text) {
  return text == "\r\n" || (text.size() >= 4 && text.compare(text.size() - 4, 4, "\r\n\r\n") == 0);
}

}  // namespace

LineRead read_bounded_line(std::istream& in, std::string& line, std::size_t limit) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  bool read_any = false;
  bool too_long = false;
  for (Traits::int_type c = buffer->sbumpc(); !Traits::eq_int_type(c, Traits::eof());
       c = buffer->sbumpc()) {
    read_any = true;
    if (Traits::to_char_type(c) == '\n') return too_long ? LineRead::too_long : LineRead::line;
    if (line.size() < limit) {
      line.push_back(Traits::to_char_type(c));
    } else {
      too_long = true;
    }
  }
  in.setstate(std::ios::eofbit);
  if (!read_any) return LineRead::end;
  return too_long ? LineRead::too_long : LineRead::line;
}

HeaderBlock read_header_block(std::istream& in, std::size_t limit) {
  HeaderBlock block;
  std::array<char, 64 * 1024> chunk;
  char previous = '\0';
  errno = 0;
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    auto count = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < count; ++i) {
      append_with_crlf(block.text, chunk[i], previous);
      if (ends_header(block.text)) return block;
      if (block.text.size() > limit) {
        block.too_long = true;
        return block;
      }
    }
  }
  if (in.bad()) {
    block.unreadable = true;
    block.error_number = errno;
  }
  return block;
}

}  // namespace kalvora::cli
