#pragma once
// DNS block-list and allow-list questions: the host's address with its
// four fields reversed, the list's zone after it, and the A records of that
// name. Block lists and allow lists are asked alike; what the answer means
// is the caller's business.

#include <string>

namespace kalvora::netutil {

/// The first address a DNS list gives for `remotehost` under the zone
/// `rdbserver`, "" when the host is not listed or anything failed. A
/// `remotehost` that holds no dotted quad is taken for a host name and
/// replaced by its first address, or by "" when it has none. Only the first
/// four fields of an address are used: 192.0.2.10.7 is asked as
/// 10.2.0.192 under the zone.
std::string lookup_dns_list(std::string& remotehost, const std::string& rdbserver);

}  // namespace kalvora::netutil
