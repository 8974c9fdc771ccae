/*
 * Fills the calling thread's resolver settings from proxy.ini, the machine settings and the
 * platform's DNS configuration. discover_name_servers loads the time-out, the EDNS choice and the
 * question budgets before it replaces the server list and the local domain. The machine settings
 * are looked up under the settings root name, which settings_root_name loads on demand. Values
 * read from settings are kept for the thread, while each discovery takes the servers and domain
 * anew.
 */
#include "resolver/settings.h"

#include <limits>

#include "platform/platform.h"
#include "resolver/diagnostics.h"
#include "resolver/question_budget.h"
#include "text/text_rules.h"

namespace kalvora::resolver {
namespace {

std::string without(std::string_view text, std::string_view removed) {
  std::string result(text);
  text::replace_all(result, removed, "");
  return result;
}

std::vector<std::string> pieces_of(std::string_view text, char separator) {
  auto pieces = text::split_at(text, separator);
  return {pieces.begin(), pieces.end()};
}

}  // namespace

ResolverSettings& resolver_settings() {
  thread_local ResolverSettings settings;
  return settings;
}

std::string settings_root_name_from(std::string_view file_text) {
  std::string text(text::trim_spaces(without(file_text, " ")));
  // The name is what follows the last "=" in the whole file, or the whole text without one. Spaces
  // are already gone, inside the name too: "Root = My App" gives "MyApp".
  std::size_t equals = text.rfind('=');
  if (equals != std::string::npos) text = text.substr(equals + 1);
  text = std::string(text::trim_spaces(text));
  // CR-LF pairs go; a lone line feed inside the name stays part of it.
  text = std::string(text::trim_spaces(without(text, "\r\n")));
  // A file written on Linux ends its last line with LF alone, and a name
  // with a line break at its end can never name a settings file.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return std::string(text::trim_spaces(text));
}

void load_settings_root_name() {
  std::string& name = resolver_settings().settings_root_name;
  if (!name.empty()) return;
  auto file_text = platform::current().read_file_beside_component("proxy.ini");
  name = settings_root_name_from(file_text.value_or(""));
  // A name that is not empty marks the file as read, so the default is stored here rather than
  // handed out on each call.
  if (name.empty()) name = default_settings_root_name;
}

const std::string& settings_root_name() {
  load_settings_root_name();
  return resolver_settings().settings_root_name;
}

std::optional<std::int64_t> dns_timeout_number(std::string_view setting) {
  std::string_view digits = text::trim_spaces(setting);
  // Empty text gives 0, meaning no setting, while a lone sign or any other character gives
  // nothing. Callers rely on this difference to tell an absent setting from an unreadable one.
  if (digits.empty()) return 0;
  bool negative = digits.front() == '-';
  if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    // Beyond the 32-bit range the number stops growing: it saturates.
    if (value <= std::numeric_limits<std::int32_t>::max()) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::int32_t dns_timeout_from_setting(std::string_view setting) {
  // Text that is not a plain decimal number counts as 0.
  std::int64_t value = dns_timeout_number(setting).value_or(0);
  // Zero is tested before the minimum, or an absent setting would give the minimum instead of the
  // default. A negative number such as "-5" does give the minimum.
  if (value == 0) return default_dns_timeout_ms;
  if (value < minimum_dns_timeout_ms) return minimum_dns_timeout_ms;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

void build_resolver_settings(std::string_view server_text, std::string_view domain) {
  ResolverSettings& settings = resolver_settings();
  std::string servers(server_text);
  for (char& c : servers) {
    if (c == ' ') c = ',';
  }
  // One separator at the end is dropped, so "a b " becomes "a,b" and gives two servers.
  if (!servers.empty() && servers.back() == ',') servers.pop_back();
  settings.name_servers = servers.empty() ? std::vector<std::string>{} : pieces_of(servers, ',');
  settings.name_server_count = static_cast<std::int32_t>(settings.name_servers.size());

  settings.local_domain = std::string(domain);
  settings.local_parent_domain = text::last_two_labels(domain);
}

namespace {

struct AnswerCacheSettings {
  AnswerCacheLimits limits;
  bool read = false;
};

AnswerCacheSettings& answer_cache_settings() {
  thread_local AnswerCacheSettings settings;
  return settings;
}

}  // namespace

AnswerCacheLimits& answer_cache_limits() {
  // Loading comes before the reference is handed out, so limits changed through it are not
  // overwritten by a later first read.
  load_answer_cache_limits();
  return answer_cache_settings().limits;
}

std::size_t cache_bound_from_setting(const std::optional<std::string>& setting,
                                     std::size_t fallback) {
  // Blank text must be caught here because dns_timeout_number would turn it into 0, and a written
  // "0" is kept as a real bound. "abc" and "-1" give the fallback.
  if (!setting || text::trim_spaces(*setting).empty()) return fallback;
  auto number = dns_timeout_number(*setting);
  if (!number || *number < 0) return fallback;
  return static_cast<std::size_t>(*number);
}

void load_answer_cache_limits() {
  AnswerCacheSettings& cache = answer_cache_settings();
  if (cache.read) return;
  cache.read = true;
  platform::Platform& machine = platform::current();
  const AnswerCacheLimits defaults;
  cache.limits.entries = cache_bound_from_setting(
      machine.read_machine_setting(settings_root_name(), "DNSCacheEntries"), defaults.entries);
  cache.limits.bytes = cache_bound_from_setting(
      machine.read_machine_setting(settings_root_name(), "DNSCacheBytes"), defaults.bytes);
}

bool edns_from_setting(std::string_view setting) {
  std::string_view value = text::trim_spaces(setting);
  // Unreadable text leaves EDNS on, because an empty optional compares unequal to 0. Only a
  // written zero, such as "0" or "00", turns it off.
  return value.empty() || dns_timeout_number(value) != 0;
}

void load_exchange_settings() {
  ResolverSettings& settings = resolver_settings();
  platform::Platform& machine = platform::current();
  // Zero means not read yet, so a time-out already set by the host is kept and its setting is not
  // looked up.
  if (settings.dns_timeout_ms == 0) {
    auto setting = machine.read_machine_setting(settings_root_name(), "DNSTimeout");
    settings.dns_timeout_ms = dns_timeout_from_setting(setting.value_or(""));
    report_unreadable_dns_timeout(setting.value_or(""), settings.dns_timeout_ms);
  }
  // The other settings are read once per thread, also when the host set
  // the time-out itself.
  if (settings.machine_settings_read) return;
  settings.machine_settings_read = true;
  settings.use_edns =
      edns_from_setting(machine.read_machine_setting(settings_root_name(), "DNSUseEDNS").value_or(""));
  read_budget_settings();
}

void discover_name_servers() {
  load_exchange_settings();
  platform::ConfiguredDns configured = platform::current().configured_dns();
  build_resolver_settings(configured.server_text, configured.domain);
}

}  // namespace kalvora::resolver
