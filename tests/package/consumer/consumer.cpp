// A host program outside the tree, built against an installed copy or a
// subproject: it must see the public headers and nothing else, and link.
#include <kalvora/kalvora.h>
#include <kalvora/version.h>

#include <iostream>
#include <memory>

#if __has_include("resolver/exchange.h") || __has_include("component/interndns.h")
#error "the library's internal headers reached a consumer"
#endif

int main() {
  // Only questions that need no DNS: the consumer must not ask anyone.
  kalvora::DNSClass dns;
  bool reversed = dns.reverse_ip("192.0.2.10") == "10.2.0.192";
  bool in_range = dns.is_in_range("192.0.2.77", "192.0.2.0", 24);
  bool nothing_asked = kalvora::exchange_counters() == kalvora::ExchangeCounters{};
  // A daemon's threads share answers through one cache of the host's.
  auto shared = std::make_shared<kalvora::SharedAnswerCache>(kalvora::SharedAnswerCacheLimits{});
  kalvora::share_answers_on_this_thread(shared);
  kalvora::share_answers_on_this_thread(nullptr);
  bool nothing_shared = shared->entry_count() == 0 && shared->byte_count() == 0;
  if (!reversed || !in_range || !nothing_asked || !nothing_shared) {
    std::cerr << "consumer: unexpected answers from the library\n";
    return 1;
  }
  std::cout << "kalvora " << KALVORA_VERSION_STRING << ": consumer works\n";
  return 0;
}
