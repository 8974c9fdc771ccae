#include "netutil/dns_lists.h"

#include "netutil/ipv4.h"
#include "resolver/lookups.h"
#include "resolver/reverse.h"

namespace kalvora::netutil {
namespace {

// lookup_a gives nothing in two shapes: no entries, or the single entry "".
std::string first_address(const StringArray& addresses) {
  return addresses.empty() ? std::string() : addresses.front();
}

}  // namespace

std::string lookup_dns_list(std::string& remotehost, const std::string& rdbserver) {
  if (!is_valid_ip(remotehost)) {
    remotehost = first_address(resolver::lookup_a(remotehost));
    if (remotehost.empty()) return "";
  }
  auto reversed = resolver::reverse_ip_octets(remotehost);
  if (!reversed) return "";
  return first_address(resolver::lookup_a(*reversed + "." + rdbserver));
}

}  // namespace kalvora::netutil
