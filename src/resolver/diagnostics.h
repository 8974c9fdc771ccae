#pragma once
// Reporting what the resolver could not use from the machine's settings.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::resolver {

/// Whether a "DNSTimeout" text is one the time-out rules read as written:
/// empty, or a decimal whole number with an optional sign and spaces around.
bool is_readable_dns_timeout(std::string_view setting);

/// What is wrong with an unreadable "DNSTimeout" text, naming the text,
/// where it was read and the time-out used instead; nothing when the text
/// is readable.
std::optional<std::string> unreadable_dns_timeout_message(std::string_view setting,
                                                          std::int32_t used_ms);

/// Writes that message to the system log, once it is one.
void report_unreadable_dns_timeout(std::string_view setting, std::int32_t used_ms);

/// Writes one system-log entry for a count setting `name` whose text
/// `setting` is no whole number of 0 or more, ending with `consequence`
/// (what is used instead).
void report_unreadable_setting(std::string_view name, std::string_view setting,
                               std::string_view consequence);

}  // namespace kalvora::resolver
