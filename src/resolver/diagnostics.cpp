/*
 * Puts unusable settings into words for the system log and gives callers outside the resolver a
 * view of its settings. One function builds the time-out message, so the logged text and the
 * warning returned to a caller agree. Facts come from the settings in use, while
 * dns_timeout_setting reads the machine's setting anew and neither logs nor changes the time-out
 * in use.
 */
#include "resolver/diagnostics.h"

#include <algorithm>

#include "kalvora/diagnostics.h"
#include "platform/platform.h"
#include "resolver/settings.h"
#include "text/text_rules.h"

namespace kalvora {
namespace resolver {

bool is_readable_dns_timeout(std::string_view setting) {
  return dns_timeout_number(setting).has_value();
}

namespace {

// Where the machine's settings are read, as a message names it.
std::string settings_source_name() {
  std::string source = platform::current().machine_settings_source(settings_root_name());
  return source.empty() ? "the settings of " + settings_root_name() : source;
}

}  // namespace

std::optional<std::string> unreadable_dns_timeout_message(std::string_view setting,
                                                          std::int32_t used_ms) {
  if (is_readable_dns_timeout(setting)) return std::nullopt;
  return "the setting \"DNSTimeout\" in " + settings_source_name() + " reads \"" +
         text::shown_setting_text(setting) +
         "\", which is no whole number of milliseconds; the DNS time-out is " +
         std::to_string(used_ms) + " ms";
}

void report_unreadable_dns_timeout(std::string_view setting, std::int32_t used_ms) {
  if (auto message = unreadable_dns_timeout_message(setting, used_ms)) {
    platform::current().log_error(*message);
  }
}

void report_unreadable_setting(std::string_view name, std::string_view setting,
                               std::string_view consequence) {
  platform::current().log_error("the setting \"" + std::string(name) + "\" in " +
                                settings_source_name() + " reads \"" +
                                text::shown_setting_text(setting) +
                                "\", which is no whole number of 0 or more; " +
                                std::string(consequence));
}

}  // namespace resolver

ResolverFacts resolver_facts() {
  const resolver::ResolverSettings& settings = resolver::resolver_settings();
  platform::Platform& machine = platform::current();
  ResolverFacts facts;
  // front() on an empty list is undefined; without a server the field keeps its default.
  if (!settings.name_servers.empty()) facts.first_name_server = settings.name_servers.front();
  facts.local_domain = settings.local_domain;
  facts.dns_timeout_ms = settings.dns_timeout_ms;
  facts.dns_configuration_source = machine.configured_dns_source();
  facts.settings_source = machine.machine_settings_source(resolver::settings_root_name());
  return facts;
}

// Values below the minimum are raised to it. The exchange then drops the part below 10 ms when it
// waits: a stored 1239 counts as 1230.
void set_dns_timeout_ms(std::int32_t milliseconds) {
  resolver::resolver_settings().dns_timeout_ms =
      std::max(milliseconds, resolver::minimum_dns_timeout_ms);
}

DnsTimeoutSetting dns_timeout_setting() {
  // Callers see one constant and the resolver applies the other; the build stops if they drift
  // apart.
  static_assert(minimum_dns_timeout_ms == resolver::minimum_dns_timeout_ms);
  DnsTimeoutSetting setting;
  const std::string& root = resolver::settings_root_name();
  // An absent setting is handled as empty text, which counts as readable and so gives no warning.
  std::string text = platform::current().read_machine_setting(root, "DNSTimeout").value_or("");
  setting.timeout_ms = resolver::dns_timeout_from_setting(text);
  // Unreadable text and a number of 0 both give false here, but only the unreadable text also gets
  // a warning.
  setting.from_setting = resolver::dns_timeout_number(text).value_or(0) != 0;
  if (auto warning = resolver::unreadable_dns_timeout_message(text, setting.timeout_ms))
    setting.warning = *warning;
  return setting;
}

}  // namespace kalvora
