#pragma once
// Reading the DNS configuration out of the text of a resolv.conf file.

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace kalvora::platform {

/// The IPv4 "nameserver" entries in file order, each followed by ","
/// (IPv6 entries are left out: the exchange is IPv4 only), and the domain:
/// that of the last "domain" or "search" line (a search list's first
/// entry), else the part of `host_name` after its first ".".
ConfiguredDns parse_resolv_conf(std::string_view text, std::string_view host_name);

}  // namespace kalvora::platform
