// A host's first questions about a sender domain and a connecting address,
// and how it tells an empty answer from a failed one.
#include <iostream>
#include <string>

#include "kalvora/kalvora.h"

int main() {
  kalvora::DNSClass dns;  // one per thread, one call at a time

  // Address lists keep the shape mail filters have always relied on: N
  // addresses come back as N + 1 entries, the last repeating the N-th, and
  // nothing found is [] or [""]. A loop over all entries but the last sees
  // each address once, and nothing for either empty shape.
  kalvora::StringArray addresses = dns.get_mxIP_records("example.net");
  for (std::size_t i = 0; i + 1 < addresses.size(); ++i)
    std::cout << "mail exchanger address: " << addresses[i] << '\n';

  std::cout << "has MX: " << std::boolalpha << dns.has_mx("postmaster@example.net") << '\n';

  // The methods answer "" alike for no record and for no reply; the
  // thread's exchange counters tell the two apart.
  kalvora::ExchangeCounters before = kalvora::exchange_counters();
  std::string host = dns.PTR_Query("192.0.2.10");
  kalvora::ExchangeCounters after = kalvora::exchange_counters();
  if (after.timeouts != before.timeouts || after.no_server != before.no_server) {
    kalvora::ResolverFacts facts = kalvora::resolver_facts();
    std::cerr << "no reply from " << facts.first_name_server << " within " << facts.dns_timeout_ms
              << " ms\n";
    return 9;
  }
  std::cout << "192.0.2.10 is " << (host.empty() ? "without a host name" : host) << '\n';
  return 0;
}
