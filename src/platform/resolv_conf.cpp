#include "platform/resolv_conf.h"

#include "text/text_rules.h"

namespace kalvora::platform {

ConfiguredDns parse_resolv_conf(std::string_view text, std::string_view host_name) {
  ConfiguredDns config;
  std::string domain_entry;
  for (std::string_view line : text::split_at(text, '\n')) {
    std::size_t comment = line.find_first_of("#;");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    auto words = text::words(line, " \t\r");
    if (words.size() < 2) continue;
    if (words[0] == "nameserver" && netutil::parse_dotted_quad(words[1])) {
      config.server_text.append(words[1]).push_back(',');
    } else if (words[0] == "domain" || words[0] == "search") {
      // As in the C library's resolver, "domain" and "search" set the same
      // thing, and the last such line wins; a search list's first entry is
      // the domain.
      domain_entry = words[1];
    }
  }
  if (!domain_entry.empty()) {
    config.domain = domain_entry;
  } else if (auto dot = host_name.find('.'); dot != std::string_view::npos) {
    config.domain = host_name.substr(dot + 1);
  }
  return config;
}

}  // namespace kalvora::platform
