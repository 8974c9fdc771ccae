#pragma once
// The machine facts the resolver needs: the settings root, the name servers,
// the machine's DNS domain and the answer time-out. Discovery is lazy and
// holds for the life of the thread once it has found a server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resolver/answer_cache.h"

namespace kalvora::resolver {

inline constexpr const char* default_settings_root_name = "Veltrane";
inline constexpr std::int32_t default_dns_timeout_ms = 10000;
inline constexpr std::int32_t minimum_dns_timeout_ms = 100;

/// The machine facts the exchange needs, one copy per thread.
struct ResolverSettings {
  std::string settings_root_name;
  std::vector<std::string> name_servers;
  std::int32_t name_server_count = 0;
  std::string local_domain;
  std::string local_parent_domain;
  /// 0 until the first discovery reads it; afterwards 100 or more.
  std::int32_t dns_timeout_ms = 0;
  /// Whether queries advertise a larger UDP size through EDNS0; read with
  /// the time-out from "DNSUseEDNS".
  bool use_edns = true;
  /// Whether the settings beside "DNSTimeout" have been read on this thread.
  bool machine_settings_read = false;
};

/// The calling thread's settings.
ResolverSettings& resolver_settings();

/// The settings-root name, loaded from "proxy.ini" beside the component at
/// first use; "Veltrane" when that gives nothing.
const std::string& settings_root_name();
/// Fills the settings-root name from the file; does nothing once it is set.
void load_settings_root_name();
/// The name the contents of a "proxy.ini" give ("" for none).
std::string settings_root_name_from(std::string_view file_text);

/// The time-out a "DNSTimeout" setting text gives.
std::int32_t dns_timeout_from_setting(std::string_view setting);
/// The whole number a "DNSTimeout" text is written as (spaces around it and
/// one sign allowed; 0 for empty text; beyond the 32-bit range it
/// saturates), or nothing when it is no such number.
std::optional<std::int64_t> dns_timeout_number(std::string_view setting);

/// Whether a "DNSUseEDNS" setting text leaves EDNS on: only the number 0
/// turns it off; a missing, empty or other text leaves it on.
bool edns_from_setting(std::string_view setting);

/// Reads the settings under the settings root ("DNSTimeout", "DNSUseEDNS")
/// unless the calling thread has read them already.
void load_exchange_settings();

/// Fills the name servers, the domain and (at the first discovery) the
/// settings under the settings root from the platform.
void discover_name_servers();
/// Fills the name-server list and the domains from the sources' texts.
void build_resolver_settings(std::string_view server_text, std::string_view domain);

/// The bounds of the calling thread's answer cache: "DNSCacheEntries" and
/// "DNSCacheBytes" under the settings root, read at the first use and kept;
/// a host or test may change them on the thread.
AnswerCacheLimits& answer_cache_limits();
/// The bound a "DNSCacheEntries" or "DNSCacheBytes" text gives: a whole
/// number of 0 or more; no setting, or any other text, keeps `fallback`.
std::size_t cache_bound_from_setting(const std::optional<std::string>& setting,
                                     std::size_t fallback);
/// Reads the cache bounds from the machine settings, once per thread.
void load_answer_cache_limits();

}  // namespace kalvora::resolver
