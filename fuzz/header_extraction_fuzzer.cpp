// Fuzz target for the header extraction methods. The first byte of the
// input gives the length of the field name (up to 31 bytes) that follows
// it; the rest is the header text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "headers/header_fields.h"
#include "kalvora/dns_class.h"
#include "netutil/ipv4.h"
#include "text/text_rules.h"

using kalvora::StringArray;
using kalvora::Variant;
using kalvora::fuzz::require;

namespace {

// Every element stands in `text`, in order and without overlapping.
bool found_in_order(const StringArray& elements, std::string_view text) {
  std::size_t from = 0;
  for (const std::string& element : elements) {
    std::size_t at = text.find(element, from);
    if (at == std::string_view::npos) return false;
    from = at + element.size();
  }
  return true;
}

// Checks one pair of methods, the array form and its comma form, against the same section. Valid
// is a template parameter so that each caller can pass its own lambda as the test for one element.
template <typename Valid>
void check_matches(const Variant& matches, std::string_view section, const std::string& joined,
                   Valid valid) {
  if (section.empty()) {
    require(matches.is_empty(), "an empty header section gives Empty");
    require(joined.empty(), "Empty joins to empty text");
    return;
  }
  // Must come before as_array is used below: require aborts on any other kind of value, so the
  // reference is taken from an array only.
  require(matches.is_array() && !matches.as_array().empty(), "a header section gives an array");
  const StringArray& elements = matches.as_array();
  require(joined == kalvora::text::join_with_commas(elements), "the comma form joins the array");
  // A single empty string is the accepted form for a section without matches. It has to leave
  // here, since an empty string holds no "@" and would fail the mail test below.
  if (elements.size() == 1 && elements[0].empty()) return;
  for (const std::string& element : elements) require(valid(element), "every match is valid");
  require(found_in_order(elements, section), "matches stand in the section in order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The cap at size - 1 keeps the name inside the input: a first byte of 40 asks for 8 bytes, but
  // with size 5 only 4 are taken and the header is empty.
  const std::size_t name_length = std::min<std::size_t>(data[0] % 32, size - 1);
  auto bytes = kalvora::fuzz::exact_copy(data + 1, size - 1);
  const std::string name(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(name_length));
  const std::string header(bytes.begin() + static_cast<std::ptrdiff_t>(name_length), bytes.end());
  const std::string_view section = kalvora::headers::header_section(header);

  kalvora::DNSClass dns;
  // The methods receive the whole header while the results are held against its header section, so
  // a match found only outside that section fails the run.
  check_matches(dns.return_IP_array(header), section, dns.return_IP_array_as_string(header),
                [](const std::string& quad) { return kalvora::netutil::is_valid_ip(quad); });
  check_matches(dns.return_mail_array(header), section, dns.return_mail_array_as_string(header),
                [](const std::string& mail) { return mail.find('@') != std::string::npos; });

  const std::string value = kalvora::headers::get_header_value(header, name);
  // An empty value passes, as find gives 0 for empty text.
  require(header.find(value) != std::string::npos, "a field value is a piece of the header");
  require(value.find("\r\n") == std::string::npos, "a field value is one line");

  const std::string mail = dns.get_headermail(header, name);
  require(mail.find('<') == std::string::npos, "a field address has no \"<\"");
  if (header.find('@') == std::string::npos) require(mail.empty(), "no \"@\", no address");
  // Splits at the first "@", so "a@b@c" gives "b@c". Without an "@" the expected domain is a
  // Variant made from empty text.
  const std::size_t at = mail.find('@');
  const std::string domain = at == std::string::npos ? std::string() : mail.substr(at + 1);
  require(dns.get_headerdomain(header, name) == Variant(domain),
          "the domain is what follows the \"@\" of the address");
  return 0;
}
