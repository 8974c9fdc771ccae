#pragma once
// The IPv4 address of a host through the system's resolver (not the
// component's own DNS client), by default of the machine itself.

#include <string>

namespace kalvora::netutil {

/// Starts what host-name lookups need, through the platform: Windows
/// Sockets on Windows, with its start-up messages in `message`; nothing on
/// Linux, where this always succeeds and leaves `message` as it was.
bool sockets_initialize(std::string& message);

/// Releases what sockets_initialize started. A failed release on Windows is
/// logged; Linux holds nothing, so nothing is ever logged there.
void sockets_cleanup();

/// The first IPv4 address of `sHost` (trimmed of blanks), or of the
/// machine's own host name when `sHost` is empty, as a dotted quad, asked
/// of the system's resolver for at most the component's time-out ("DNSTimeout";
/// a lookup left unanswered counts as a time-out of the thread). On
/// failure the result is "" and `serrmsg` receives "Windows Sockets error ",
/// the resolver's error code (a blank before a code that is not negative)
/// and " has occurred. Unable to successfully get Host Name." with CR LF;
/// on success `serrmsg` is left as it was.
std::string GetIPAddress(const std::string& sHost, std::string& serrmsg);

}  // namespace kalvora::netutil
