#include "input_limits.h"

#include <algorithm>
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

HeaderBlock read_header_block(std::istream& in, std::size_t limit, std::string_view already_read,
                              std::size_t body_limit) {
  HeaderBlock block;
  std::array<char, 64 * 1024> chunk;
  char previous = '\0';
  bool in_body = false;
  // Takes one byte; false when nothing more is to be read.
  auto take = [&](char c) {
    if (in_body) {
      append_with_crlf(block.body, c, previous);
      if (block.body.size() <= body_limit) return true;
      block.body.clear();
      return false;
    }
    append_with_crlf(block.text, c, previous);
    if (ends_header(block.text)) {
      in_body = true;
      return body_limit > 0;
    }
    if (block.text.size() > limit) {
      block.too_long = true;
      return false;
    }
    return true;
  };
  for (char c : already_read) {
    if (!take(c)) return block;
  }
  errno = 0;
  while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
    auto count = static_cast<std::size_t>(in.gcount());
    for (std::size_t i = 0; i < count; ++i) {
      if (!take(chunk[i])) return block;
    }
  }
  if (in.bad()) {
    block.unreadable = true;
    block.error_number = errno;
    block.body.clear();
    return block;
  }
  block.body_whole = in_body && body_limit > 0;
  return block;
}

namespace {

constexpr std::string_view mbox_separator = "From ";

// Enough of a body line to tell a separator; the rest is dropped unread.
constexpr std::size_t body_line_prefix = mbox_separator.size();

bool is_separator(std::string_view line) { return line.starts_with(mbox_separator); }

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

bool MessageSource::next(HeaderBlock& block) {
  block = HeaderBlock{};
  if (done_) return false;
  if (!started_) {
    started_ = true;
    // The first bytes tell an mbox file from a message; a message gets them
    // back in front of the rest.
    std::string start(mbox_separator.size(), '\0');
    errno = 0;
    in_.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in_.gcount()));
    if (start != mbox_separator) {
      done_ = true;
      if (in_.bad()) {
        block.unreadable = true;
        block.error_number = errno;
        return true;
      }
      in_.clear(in_.rdstate() & std::ios::badbit);
      block = read_header_block(in_, limit_, start, body_limit_);
      return true;
    }
    mbox_ = true;
    std::string rest_of_separator;
    read_bounded_line(in_, rest_of_separator, 0);
  }
  return next_in_mbox(block);
}

// Reads from after a separator line to the next one (or the end): the
// header lines, with CR LF ends, up to the first empty line, and then the
// body, of which at most the body bound is kept.
bool MessageSource::next_in_mbox(HeaderBlock& block) {
  std::string line;
  bool in_header = true;
  bool body_fits = body_limit_ > 0;
  for (;;) {
    std::size_t line_limit = in_header ? limit_ : body_fits ? body_limit_ + 1 : body_line_prefix;
    LineRead read = read_bounded_line(in_, line, std::max(line_limit, body_line_prefix));
    if (read == LineRead::end) break;
    if (is_separator(line)) {
      block.body_whole = body_fits && !in_header;
      if (!block.body_whole) block.body.clear();
      return true;
    }
    if (!in_header) {
      std::string_view content = without_cr(line);
      body_fits = body_fits && read == LineRead::line && block.body.size() + content.size() + 2 <= body_limit_;
      if (body_fits) {
        block.body.append(content);
        block.body += "\r\n";
      }
      continue;
    }
    std::string_view content = without_cr(line);
    if (read == LineRead::too_long || block.text.size() + content.size() + 2 > limit_) {
      block.too_long = true;
      in_header = false;
      continue;
    }
    block.text.append(content);
    block.text += "\r\n";
    if (content.empty()) in_header = false;
  }
  done_ = true;
  if (in_.bad()) block.unreadable = true;
  block.body_whole = body_fits && !in_header && !block.unreadable;
  if (!block.body_whole) block.body.clear();
  return true;
}

}  // namespace kalvora::cli
