#include "dmarc/from_domain.h"

#include <vector>

#include "text/text_rules.h"

namespace kalvora::dmarc {
namespace {

// The values of every field named From in the header section, each with
// its folded lines.
std::vector<std::string_view> from_values(std::string_view message) {
  std::vector<std::string_view> values;
  bool in_from = false;
  std::size_t start = 0;
  while (start < message.size()) {
    std::size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      // A continuation line (RFC 5322 2.2.3) extends the field before it.
      if (in_from) {
        std::string_view& value = values.back();
        value = std::string_view(value.data(), static_cast<std::size_t>(line.data() + line.size() - value.data()));
      }
    } else {
      std::size_t colon = line.find(':');
      std::string_view name = colon == std::string_view::npos ? line : line.substr(0, colon);
      in_from = colon != std::string_view::npos &&
                text::equal_ignoring_ascii_case(text::trim(name, " \t"), "from");
      if (in_from) values.push_back(line.substr(colon + 1));
    }
    start = end + 1;
  }
  return values;
}

// The mailboxes of an address list with comments taken out: the text of
// each between the commas that lie outside quoted strings, angle brackets,
// comments and domain literals. A group's display name is left out, and
// its final ";" ends a mailbox as a comma does (RFC 5322 3.4): were the
// ";" dropped, "joe@exam;ple.com" would read as a domain the field does
// not name.
std::vector<std::string> mailboxes_of(std::string_view value) {
  std::vector<std::string> mailboxes(1);
  int comment_depth = 0;
  bool quoted = false, angle = false, literal = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\' && (quoted || comment_depth > 0 || literal) && i + 1 < value.size()) {
      if (comment_depth == 0) mailboxes.back() += value.substr(i, 2);
      ++i;
      continue;
    }
    if (comment_depth > 0) {
      if (c == '(') ++comment_depth;
      if (c == ')') --comment_depth;
      continue;
    }
    if (quoted) {
      quoted = c != '"';
    } else if (literal) {
      literal = c != ']';
    } else if (c == '(') {
      ++comment_depth;
      mailboxes.back().push_back(' ');
      continue;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      literal = true;
    } else if (angle) {
      angle = c != '>';
    } else if (c == '<') {
      angle = true;
    } else if (c == ',' || c == ';') {
      mailboxes.emplace_back();
      continue;
    } else if (c == ':') {
      // The display name of a group ends here; its mailboxes follow.
      mailboxes.back().clear();
      continue;
    }
    mailboxes.back().push_back(c);
  }
  std::vector<std::string> present;
  for (std::string& mailbox : mailboxes) {
    if (!text::trim(mailbox, " \t\r\n").empty()) present.push_back(std::move(mailbox));
  }
  return present;
}

// The addr-spec of a mailbox: what its angle brackets hold (past an
// obsolete route), or the whole mailbox.
std::string_view addr_spec_of(std::string_view mailbox) {
  std::size_t open = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < mailbox.size() && open == std::string_view::npos; ++i) {
    if (mailbox[i] == '\\' && quoted) {
      ++i;
    } else if (mailbox[i] == '"') {
      quoted = !quoted;
    } else if (mailbox[i] == '<' && !quoted) {
      open = i;
    }
  }
  if (open == std::string_view::npos) return text::trim(mailbox, " \t\r\n");
  std::string_view inside = mailbox.substr(open + 1);
  inside = inside.substr(0, inside.find('>'));
  if (!inside.empty() && inside.front() == '@') {
    std::size_t route_end = inside.find(':');
    if (route_end != std::string_view::npos) inside.remove_prefix(route_end + 1);
  }
  return text::trim(inside, " \t\r\n");
}

// A domain as DNS can ask it: labels of printable ASCII without blanks,
// specials or empty labels. Domain literals and bare local parts fail.
bool usable_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  for (std::string_view label : text::split_at(domain, '.')) {
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
      auto code = static_cast<unsigned char>(c);
      if (code <= ' ' || code >= 0x7f || std::string_view("()<>[]:;@\\,\"").find(c) != std::string_view::npos) {
        return false;
      }
    }
  }
  return true;
}

std::string count_text(std::size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

FromDomain from_domain_of_field(std::string_view value) {
  std::vector<std::string> mailboxes = mailboxes_of(value);
  if (mailboxes.empty()) return {"", "the From field holds no address"};
  if (mailboxes.size() > 1) {
    return {"", "the From field holds " + count_text(mailboxes.size(), "address", "addresses")};
  }
  std::string_view address = addr_spec_of(mailboxes.front());
  std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return {"", "the From address has no domain"};
  std::string_view domain = text::trim(address.substr(at + 1), " \t\r\n");
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  if (!usable_domain(domain)) return {"", "the From address has no usable domain"};
  return {text::lower_ascii_text(domain), ""};
}

FromDomain from_domain_of(std::string_view message) {
  std::vector<std::string_view> values = from_values(message);
  if (values.empty()) return {"", "the message has no From field"};
  if (values.size() > 1) return {"", "the message has " + count_text(values.size(), "From field", "From fields")};
  return from_domain_of_field(values.front());
}

}  // namespace kalvora::dmarc
