/*
 * Rebuilds a message header as one bounded text block and, in the same pass, records which fields
 * pose as the milter's own. Each field first goes through the name checks, whose parsers pull the
 * claimed id or receiver out of the body, and then into the block. Positions are counted as fields
 * arrive, so they must be added in message order. Envelope address cleanup stands apart and shares
 * no state with this.
 */
#include "milter/milter_headers.h"

#include <cctype>

namespace kalvora::mta {
namespace {

// std::tolower is undefined for negative values other than EOF, which bytes from 0x80 up would be
// where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Skips blanks, folding and RFC 5322 comments (nested, with quoted pairs)
// from `at`; a comment left open runs to the end.
std::size_t skip_cfws(std::string_view text, std::size_t at) {
  int depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (depth > 0) {
      // Steps over a quoted pair, so an escaped parenthesis leaves the depth alone. A final
      // backslash here makes the result one more than the size, so callers must test it against
      // size() before indexing.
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

// Where a quoted local part ("a(b)c") ends, past its closing quote; 0 when
// the text does not begin with a whole quoted string.
std::size_t quoted_local_part_end(std::string_view text) {
  if (text.empty() || text.front() != '"') return 0;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return 0;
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
      // An escaped quote does not end the id; the bound check keeps a final backslash from moving
      // the index past the end.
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

std::string received_spf_receiver(std::string_view value) {
  static constexpr std::string_view key = "receiver=";
  int depth = 0;
  for (std::size_t at = 0; at < value.size(); ++at) {
    const char c = value[at];
    // A key inside a comment does not count: "pass (receiver=a) receiver=b" gives b.
    if (depth > 0) {
      if (c == '\\') ++at;
      else if (c == '(') ++depth;
      else if (c == ')') --depth;
      continue;
    }
    if (c == '(') {
      depth = 1;
    } else if (c == '"') {
      for (++at; at < value.size() && value[at] != '"'; ++at) {
        if (value[at] == '\\') ++at;
      }
    } else if ((at == 0 || std::string_view(" \t\r\n;").find(value[at - 1]) != std::string_view::npos) &&
               same_field_name(value.substr(at, key.size()), key)) {
      const std::size_t start = at + key.size();
      if (start < value.size() && value[start] == '"') {
        std::string receiver;
        for (std::size_t i = start + 1; i < value.size() && value[i] != '"'; ++i) {
          if (value[i] == '\\' && i + 1 < value.size()) ++i;
          receiver += value[i];
        }
        return receiver;
      }
      const auto end = value.find_first_of("; \t\r\n(", start);
      return std::string(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    }
  }
  return {};
}

// verdicts_ copies its name from owned_, not from the moved-from parameter, so owned_ must stay
// declared before it in the class.
MilterHeader::MilterHeader(OwnedFields owned, std::size_t max_bytes, bool leading_space)
    : owned_(std::move(owned)), max_bytes_(max_bytes), leading_space_(leading_space),
      verdicts_{owned_.verdict_header} {}

void MilterHeader::note_forged(Seen& seen, bool forged) {
  // Genuine copies count too, as the index is a position among all fields of the name: when only
  // the second of two is forged, 2 is recorded.
  ++seen.count;
  if (forged) forged_.push_back(ForgedField{seen.name, seen.count});
}

void MilterHeader::add_field(std::string_view name, std::string_view value) {
  // These checks run before the size limit below, so a field left out of the block is still
  // counted and can still be listed for removal.
  if (same_field_name(name, results_.name)) {
    note_forged(results_, claims_authserv_id(value, owned_.authserv_id));
  } else if (same_field_name(name, received_spf_.name)) {
    note_forged(received_spf_, same_field_name(received_spf_receiver(value), owned_.receiver));
  } else if (same_field_name(name, verdicts_.name)) {
    note_forged(verdicts_, true);
  }
  std::string line(name);
  line += leading_space_ ? ":" : ": ";
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // The LF that follows writes both characters, so LF and CR LF endings come out alike.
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
    // The search starts after a quoted local part, which may itself hold ">". In <"a>b"@x> the
    // quoted string ends at 5 within the substring, so the search starts at 6 and finds the
    // bracket at 8, not the one at 3.
    const auto close = address.find('>', quoted_local_part_end(address.substr(1)) + 1);
    address = address.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  }
  const std::size_t local_end = quoted_local_part_end(address);
  if (local_end == 0 || local_end >= address.size() || address[local_end] != '@') return std::string(address);
  // RFC 5321 quoted-string: its quoted pairs stand for the character after
  // the backslash.
  std::string unquoted;
  // Stops before the closing quote, which sits at local_end - 1.
  for (std::size_t i = 1; i + 1 < local_end; ++i) {
    if (address[i] == '\\') ++i;
    unquoted += address[i];
  }
  return unquoted + std::string(address.substr(local_end));
}

}  // namespace kalvora::mta
