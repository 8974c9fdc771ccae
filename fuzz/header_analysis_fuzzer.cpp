// Fuzz target for the first outside address and the responsible sender of
// a header of arbitrary bytes. Neither asks the network.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "kalvora/dns_class.h"
#include "netutil/ipv4.h"

using kalvora::fuzz::require;

namespace {

bool is_private_or_127_0_0_1(const std::string& quad) {
  return quad == "127.0.0.1" || kalvora::netutil::is_in_range(quad, "192.168.0.0", 16) ||
         kalvora::netutil::is_in_range(quad, "172.16.0.0", 12) ||
         kalvora::netutil::is_in_range(quad, "10.0.0.0", 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto bytes = kalvora::fuzz::exact_copy(data, size);
  const std::string header(bytes.begin(), bytes.end());
  kalvora::DNSClass dns;

  const std::string origin = dns.find_first_ip(header);
  kalvora::Variant quads = dns.return_IP_array(header);
  // Stays empty when the header gives no array or every quad is skipped; find_first_ip must then
  // return empty text as well.
  std::string expected_origin;
  if (quads.is_array()) {
    for (const std::string& quad : quads.as_array()) {
      if (kalvora::netutil::is_valid_ip(quad) && !is_private_or_127_0_0_1(quad)) {
        expected_origin = quad;
        break;
      }
    }
  }
  require(origin == expected_origin, "the first quad that is not skipped");

  const std::string sender = dns.get_responsible_sender(header);
  std::string expected_sender;
  // Order decides the result: the capitalised names are tried before the lower-case ones, and a
  // field that gives no address passes the turn to the next.
  for (const char* field :
       {"From:", "Sender:", "Return-Path:", "from:", "sender:", "return-path:"}) {
    expected_sender = dns.get_headermail(header, field);
    if (!expected_sender.empty()) break;
  }
  require(sender == expected_sender, "the first field that gives an address");
  if (header.find('@') == std::string::npos) require(sender.empty(), "no \"@\", no sender");
  return 0;
}
