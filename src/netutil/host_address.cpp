#include "netutil/host_address.h"

#include <chrono>
#include <optional>

#include "platform/platform.h"
#include "resolver/cache_only.h"
#include "resolver/exchange.h"
#include "resolver/settings.h"
#include "text/text_rules.h"

namespace kalvora::netutil {
namespace {

// The message mail servers have always logged. A code that is not
// negative is written with a blank before it, as a sign position, so two
// blanks stand between "error" and its digits.
std::string host_name_error(int code) {
  std::string message = "Windows Sockets error ";
  if (code >= 0) message.push_back(' ');
  message += std::to_string(code);
  message += " has occurred. Unable to successfully get Host Name.\r\n";
  return message;
}

// The system resolver is given the component's own time-out.
std::chrono::milliseconds lookup_time_out() {
  resolver::load_exchange_settings();
  return std::chrono::milliseconds(resolver::resolver_settings().dns_timeout_ms);
}

}  // namespace

bool sockets_initialize(std::string& message) {
  return platform::current().start_socket_library(message);
}

void sockets_cleanup() { platform::current().release_socket_library(); }

std::string GetIPAddress(const std::string& sHost, std::string& serrmsg) {
  if (!sockets_initialize(serrmsg)) return "";
  platform::Platform& machine = platform::current();
  int error_code = 0;
  std::optional<std::string> name = sHost.empty() ? machine.local_host_name(error_code) : sHost;
  std::string address;
  // The system resolver keeps nothing of ours to answer from: under a
  // CacheOnlyScope the lookup is refused like any question the caches
  // miss, and the failure's message is the one a failed lookup gives.
  if (name && resolver::cache_only()) {
    resolver::refuse_for_cache_only();
  } else if (name) {
    platform::HostLookup lookup =
        machine.lookup_host_ipv4(std::string(text::trim_spaces(*name)), lookup_time_out());
    // A lookup the system resolver left unanswered is one more unanswered
    // question of this thread.
    if (lookup.timed_out) {
      ExchangeCounters& counters = resolver::thread_exchange_counters();
      ++counters.timeouts;
      ++counters.failed_questions;
    }
    if (lookup.address) {
      address = netutil::format_dotted_quad(*lookup.address);
    } else {
      error_code = lookup.error_code;
    }
  }
  // One message serves both failures: the machine's name and its address.
  if (address.empty()) serrmsg = host_name_error(error_code);
  sockets_cleanup();
  return address;
}

}  // namespace kalvora::netutil
