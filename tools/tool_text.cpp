/*
 * Small helpers on byte strings that compare, split, replace and trim without consulting the
 * locale.
 */
#include "tool_text.h"

#include <algorithm>

#include "kalvora/spf_result.h"

namespace kalvora::cli {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return lower_ascii(x) == lower_ascii(y);
         });
}

// The pieces are views into `text`, so its storage must outlive them. Runs of blanks give no empty
// pieces: " a  b" split on spaces gives "a" and "b".
std::vector<std::string_view> words(std::string_view text, std::string_view blanks) {
  std::vector<std::string_view> found;
  for (std::size_t start = text.find_first_not_of(blanks); start != std::string_view::npos;) {
    std::size_t end = std::min(text.find_first_of(blanks, start), text.size());
    found.push_back(text.substr(start, end - start));
    start = text.find_first_not_of(blanks, end);
  }
  return found;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so turning "\n" into "\r\n" does not find its own
  // "\n" again and loop forever.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// "a@ b@c " gives "b@c", and nothing but spaces after the "@" gives "". A text without "@" comes
// back unchanged, its spaces included.
std::string domain_of_sender(std::string_view sender) {
  std::size_t at = sender.find('@');
  if (at == std::string_view::npos) return std::string(sender);
  std::string_view domain = sender.substr(at + 1);
  std::size_t first = domain.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(domain.substr(first, domain.find_last_not_of(' ') + 1 - first));
}

std::string shown_value(const std::string& value) { return printable_header_text(value, value.size()); }

}  // namespace kalvora::cli
