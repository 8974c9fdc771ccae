#include "milter/milter_headers.h"

#include <cctype>

namespace kalvora::mta {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Skips blanks, folding and RFC 5322 comments (nested, with quoted pairs)
// from `at`; a comment left open runs to the end.
std::size_t skip_cfws(std::string_view text, std::size_t at) {
  int depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (depth > 0) {
      if (c == '\\') ++at;
      else if (c == '(') ++depth;
      else if (c == ')') --depth;
      ++at;
    } else if (c == '(') {
      ++depth;
      ++at;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

}  // namespace

bool same_field_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool claims_authserv_id(std::string_view value, std::string_view authserv_id) {
  const std::size_t start = skip_cfws(value, 0);
  std::size_t end = start;
  // The authserv-id is a value: a token, or a quoted string.
  std::string id;
  if (end < value.size() && value[end] == '"') {
    for (++end; end < value.size() && value[end] != '"'; ++end) {
      if (value[end] == '\\' && end + 1 < value.size()) ++end;
      id += value[end];
    }
  } else {
    while (end < value.size() && value[end] != ';' && value[end] != ' ' && value[end] != '\t' &&
           value[end] != '\r' && value[end] != '\n' && value[end] != '(') {
      id += value[end++];
    }
  }
  return same_field_name(id, authserv_id);
}

MilterHeader::MilterHeader(std::string authserv_id, std::size_t max_bytes, bool leading_space)
    : authserv_id_(std::move(authserv_id)), max_bytes_(max_bytes), leading_space_(leading_space) {}

void MilterHeader::add_field(std::string_view name, std::string_view value) {
  if (same_field_name(name, "Authentication-Results")) {
    ++results_seen_;
    if (claims_authserv_id(value, authserv_id_)) forged_.push_back(results_seen_);
  }
  std::string line(name);
  line += leading_space_ ? ":" : ": ";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') continue;
    if (c == '\n') line += "\r\n";
    else line += c;
  }
  line += "\r\n";
  if (block_.size() + line.size() > max_bytes_) {
    truncated_ = true;
    return;
  }
  block_ += line;
}

std::string bare_address(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  std::string_view address = text.substr(start);
  if (!address.empty() && address.front() == '<') {
    const auto close = address.find('>');
    address = address.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  }
  return std::string(address);
}

}  // namespace kalvora::mta
