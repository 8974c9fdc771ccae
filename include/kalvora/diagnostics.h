#pragma once
// What the calling thread's resolver knows about the machine, so that a host
// can say why a question went unanswered (the methods themselves never do),
// and the one setting a host may change: the answer time-out.

#include <cstdint>
#include <string>

#include "kalvora/export.h"

namespace kalvora {

/// The resolver facts of the calling thread as they stand. The name servers
/// and the time-out are found at the thread's first DNS question; before it
/// they are empty and 0.
struct ResolverFacts {
  /// The name server that every question goes to (the first one
  /// configured), "" when none has been found.
  std::string first_name_server;
  /// The machine's DNS domain found with the servers.
  std::string local_domain;
  /// The answer time-out in milliseconds; 0 until it is read or set.
  std::int32_t dns_timeout_ms = 0;
  /// Where the name servers and the domain are read from (on Linux the
  /// resolv.conf file).
  std::string dns_configuration_source;
  /// Where the "DNSTimeout" setting is read from (on Linux the settings
  /// file of the settings root).
  std::string settings_source;
};

/// The calling thread's resolver facts. Reading them asks no question; it
/// may read "proxy.ini" to learn the settings root.
KALVORA_API ResolverFacts resolver_facts();

/// Sets the calling thread's answer time-out in milliseconds, in place of
/// the "DNSTimeout" setting, from the next question on; values below 100
/// become 100.
KALVORA_API void set_dns_timeout_ms(std::int32_t milliseconds);

}  // namespace kalvora
