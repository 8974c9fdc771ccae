#include "dkim/dkim_canon.h"

#include <algorithm>

#include "dkim/dkim_message.h"
#include "text/text_rules.h"

namespace kalvora::dkim {
namespace {

constexpr std::string_view crlf = "\r\n";

// Hands on what it is given up to the limit, counting everything.
class LimitedSink {
 public:
  LimitedSink(std::optional<std::uint64_t> limit, const BodySink& sink) : limit_(limit), sink_(sink) {}
  void put(std::string_view piece) {
    if (piece.empty()) return;
    std::uint64_t room = limit_ ? (*limit_ > total_ ? *limit_ - total_ : 0) : piece.size();
    std::size_t passed = static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()));
    if (passed > 0) sink_(piece.substr(0, passed));
    total_ += piece.size();
  }
  std::uint64_t total() const { return total_; }

 private:
  std::optional<std::uint64_t> limit_;
  const BodySink& sink_;
  std::uint64_t total_ = 0;
};

// The body without the empty lines at its end: up to and including the
// CRLF of its last line that holds anything ("" for a body of empty lines).
std::string_view without_trailing_empty_lines(std::string_view body) {
  std::size_t end = body.size();
  while (end >= 2 && body.substr(end - 2, 2) == crlf) {
    if (end >= 4 && body.substr(end - 4, 2) == crlf) {
      end -= 2;
      continue;
    }
    break;
  }
  // end now follows the CRLF of the last line with content, or the body
  // ends without one, or what is left is a single CRLF (an empty line).
  if (end == 2 && body.substr(0, 2) == crlf) return body.substr(0, 0);
  return body.substr(0, end);
}

std::uint64_t simple_body(std::string_view body, LimitedSink& out) {
  std::string_view kept = without_trailing_empty_lines(body);
  if (kept.empty()) {
    out.put(crlf);
  } else {
    out.put(kept);
    if (kept.size() < 2 || kept.substr(kept.size() - 2) != crlf) out.put(crlf);
  }
  return out.total();
}

// One line's relaxed form: runs of WSP become one space, WSP at the end
// goes. Appended to `buffer`.
void append_relaxed_line(std::string_view line, std::string& buffer) {
  bool pending_space = false;
  for (char c : line) {
    if (is_wsp(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space) buffer.push_back(' ');
    pending_space = false;
    buffer.push_back(c);
  }
}

std::uint64_t relaxed_body(std::string_view body, LimitedSink& out) {
  // Empty lines are held back until a line with content follows, so that
  // the ones at the end are dropped; a line of only WSP is empty here.
  constexpr std::size_t flush_at = 64 * 1024;
  std::string buffer;
  buffer.reserve(std::min(body.size() + 2, flush_at + 1024));
  std::uint64_t held_empty_lines = 0;
  std::size_t position = 0;
  while (position < body.size()) {
    std::size_t end = body.find(crlf, position);
    bool terminated = end != std::string_view::npos;
    if (!terminated) end = body.size();
    std::string_view line = body.substr(position, end - position);
    if (std::all_of(line.begin(), line.end(), is_wsp)) {
      ++held_empty_lines;
    } else {
      for (; held_empty_lines > 0; --held_empty_lines) {
        buffer.append(crlf);
        if (buffer.size() >= flush_at) {
          out.put(buffer);
          buffer.clear();
        }
      }
      append_relaxed_line(line, buffer);
      buffer.append(crlf);
    }
    if (buffer.size() >= flush_at) {
      out.put(buffer);
      buffer.clear();
    }
    position = terminated ? end + 2 : end;
  }
  out.put(buffer);
  return out.total();
}

}  // namespace

std::string canonical_signature_field(std::string_view field, Canonicalization canonicalization) {
  if (canonicalization == Canonicalization::simple) return std::string(field);
  std::size_t colon = field.find(':');
  std::string_view name = field.substr(0, colon);
  std::string out;
  out.reserve(field.size());
  // The name in lower case, without WSP before the colon.
  std::size_t name_end = name.size();
  while (name_end > 0 && is_wsp(name[name_end - 1])) --name_end;
  for (char c : name.substr(0, name_end)) out.push_back(text::lower_ascii(c));
  if (colon == std::string_view::npos) return out;
  out.push_back(':');
  // The value unfolded, runs of WSP as one space, none at either end.
  // A CR or LF that is not part of a CRLF stays, as any other byte does.
  bool pending_space = false;
  std::size_t value_start = out.size();
  std::string_view value = field.substr(colon + 1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
      ++i;
      continue;
    }
    if (is_wsp(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && out.size() > value_start) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

std::string canonical_header_field(std::string_view field, Canonicalization canonicalization) {
  std::string out = canonical_signature_field(field, canonicalization);
  out.append(crlf);
  return out;
}

std::uint64_t canonicalize_body(std::string_view body, Canonicalization canonicalization,
                                std::optional<std::uint64_t> limit, const BodySink& sink) {
  LimitedSink out(limit, sink);
  return canonicalization == Canonicalization::simple ? simple_body(body, out)
                                                      : relaxed_body(body, out);
}

std::string canonical_body(std::string_view body, Canonicalization canonicalization) {
  std::string whole;
  canonicalize_body(body, canonicalization, std::nullopt,
                    [&whole](std::string_view piece) { whole.append(piece); });
  return whole;
}

}  // namespace kalvora::dkim
