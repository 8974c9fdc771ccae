/*
 * Finds one setting by a linear scan that stops at the first match.
 */
#include "platform/settings_file.h"

#include "text/text_rules.h"

namespace kalvora::platform {

std::optional<std::string> find_setting(std::string_view text, std::string_view name) {
  for (std::string_view line : text::split_at(text, '\n')) {
    // With CRLF line ends the value would otherwise keep a trailing "\r".
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    if (text::equal_ignoring_ascii_case(text::trim(line.substr(0, equals), " \t"), name)) {
      // The value is not trimmed: "A = b=c" gives " b=c".
      return std::string(line.substr(equals + 1));
    }
  }
  return std::nullopt;
}

}  // namespace kalvora::platform
