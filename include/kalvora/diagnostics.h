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

/// The answer time-out as the machine's "DNSTimeout" setting gives it, read
/// afresh (asking no question), and where it comes from.
struct DnsTimeoutSetting {
  /// The time-out in milliseconds: the setting's, or the default of 10000.
  std::int32_t timeout_ms = 0;
  /// Whether the setting holds a number other than 0; an empty or zero
  /// setting leaves the default in force, as no setting does.
  bool from_setting = false;
  /// For a setting that is no whole number: what the system log is told,
  /// with the time-out used instead; "" otherwise.
  std::string warning;
};

/// The "DNSTimeout" setting of the calling thread's machine.
KALVORA_API DnsTimeoutSetting dns_timeout_setting();

/// The shortest answer time-out; set_dns_timeout_ms raises shorter ones.
inline constexpr std::int32_t minimum_dns_timeout_ms = 100;

/// Sets the calling thread's answer time-out in milliseconds, in place of
/// the "DNSTimeout" setting, from the next question on; values below 100
/// become 100.
KALVORA_API void set_dns_timeout_ms(std::int32_t milliseconds);

}  // namespace kalvora
