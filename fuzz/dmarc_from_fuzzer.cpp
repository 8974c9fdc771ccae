// Fuzz target for the author domain of a message: the domain found is one
// DNS can ask (lower case, no final dot, printable labels), it comes from
// the input, and a From field read on its own gives what the same field
// gives inside a message.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dmarc/from_domain.h"
#include "fuzz_input.h"
#include "text/text_rules.h"

using kalvora::fuzz::require;

namespace {

void check_domain(const kalvora::dmarc::FromDomain& from, std::string_view input) {
  require(from.domain.empty() != from.problem.empty(), "a message has a domain or a problem");
  if (from.domain.empty()) return;
  const std::string& domain = from.domain;
  require(domain.size() <= 253 && domain.back() != '.' && domain.front() != '.', "a domain has its size and no dot at its ends");
  require(domain.find("..") == std::string::npos, "no label is empty");
  for (char c : domain) {
    auto code = static_cast<unsigned char>(c);
    require(code > ' ' && code < 0x7f && !std::isupper(code) && c != '@', "a domain is printable lower-case ASCII");
  }
  require(kalvora::text::lower_ascii_text(input).find(domain) != std::string::npos, "the domain comes from the input");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  kalvora::dmarc::FromDomain from_message = kalvora::dmarc::from_domain_of(text);
  check_domain(from_message, text);
  kalvora::dmarc::FromDomain from_field = kalvora::dmarc::from_domain_of_field(text);
  check_domain(from_field, text);
  // A value on one line makes a message of one From field.
  if (text.find_first_of("\r\n") == std::string::npos) {
    kalvora::dmarc::FromDomain in_message = kalvora::dmarc::from_domain_of("From:" + text + "\r\n\r\nbody");
    require(in_message.domain == from_field.domain && in_message.problem == from_field.problem,
            "a field gives the same domain alone and in a message");
  }
  return 0;
}
