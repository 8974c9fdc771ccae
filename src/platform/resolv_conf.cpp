#include "platform/resolv_conf.h"

#include <arpa/inet.h>

#include <vector>

namespace kalvora::platform {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

bool is_ipv4_text(std::string_view word) {
  std::string text(word);
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

ConfiguredDns parse_resolv_conf(std::string_view text, std::string_view host_name) {
  ConfiguredDns config;
  std::string domain_entry;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    std::size_t comment = line.find_first_of("#;");
    if (comment != std::string_view::npos) line = line.substr(0, comment);
    auto words = words_of(line);
    if (words.size() < 2) continue;
    if (words[0] == "nameserver" && is_ipv4_text(words[1])) {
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
