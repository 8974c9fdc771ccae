#include <iostream>

#include "kalvora/kalvora.h"

int main() {
  kalvora::DNSClass dns;  // one per thread, one call at a time
  for (const std::string& address : dns.get_mxIP_records("example.com"))
    std::cout << "mail exchanger address: " << address << '\n';
  std::cout << "has MX: " << std::boolalpha << dns.has_mx("postmaster@example.com") << '\n';
  std::cout << "192.0.2.10 is " << dns.PTR_Query("192.0.2.10") << '\n';
}
