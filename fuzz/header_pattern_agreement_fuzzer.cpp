// Fuzz target comparing the header patterns on RE2 with std::regex, a
// backtracking ECMAScript engine with the matching rules the patterns were
// written for: the same matches, in the same order. std::regex recurses per
// character, so only short inputs are compared.

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

#include "fuzz_input.h"
#include "headers/header_patterns.h"

using kalvora::headers::HeaderPattern;

namespace {

constexpr std::size_t longest_compared_input = 512;

kalvora::StringArray backtracking_matches(HeaderPattern pattern, const std::string& text) {
  static const std::regex address(std::string(kalvora::headers::address_pattern_text),
                                  std::regex::ECMAScript | std::regex::icase);
  static const std::regex mail(std::string(kalvora::headers::mail_pattern_text),
                               std::regex::ECMAScript | std::regex::icase);
  const std::regex& expression = pattern == HeaderPattern::address ? address : mail;
  kalvora::StringArray matches;
  for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
    matches.push_back(it->str());
  }
  return matches;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > longest_compared_input) return 0;
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  const std::string text(bytes.begin(), bytes.end());
  for (HeaderPattern pattern : {HeaderPattern::address, HeaderPattern::mail}) {
    kalvora::fuzz::require(kalvora::headers::match_all(kalvora::headers::compiled(pattern), text) ==
                               backtracking_matches(pattern, text),
                           "RE2 and the backtracking engine find the same matches");
  }
  return 0;
}
