#include "spf/spf_terms.h"

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "netutil/ipv4.h"
#include "resolver/lookups.h"
#include "resolver/reverse.h"
#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool has(std::string_view text, char c) { return text.find(c) != npos; }

// The text up to the first `end`, or all of it.
std::string_view up_to(std::string_view text, char end) { return text.substr(0, text.find(end)); }

// The field after the first ":" of a term, up to the next ":".
std::string_view argument_of(std::string_view term) {
  std::size_t colon = term.find(':');
  return colon == npos ? std::string_view() : up_to(term.substr(colon + 1), ':');
}

// The prefix length written after the first "/" of `text`, up to the next
// "/"; nothing when there is no "/" or it is no prefix length.
std::optional<std::int16_t> prefix_after_slash(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == npos) return std::nullopt;
  return netutil::read_prefix_length(up_to(text.substr(slash + 1), '/'));
}

// The entries of an address list but its last, which repeats the one
// before it; the single-entry "nothing found" shape has none.
bool any_in_range(const StringArray& list, const std::string& ipnumber, std::int16_t prefix) {
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (!list[i].empty() && netutil::is_in_range(ipnumber, list[i], prefix)) return true;
  }
  return false;
}

// "a" and "mx" differ only in the lookup that gives the host's addresses.
template <typename Lookup>
bool match_host_addresses(std::string_view term, const std::string& ipnumber,
                          const std::string& domain, Lookup lookup) {
  bool named = has(term, ':');
  if (has(term, '/')) {
    std::string_view host = domain;
    std::optional<std::int16_t> prefix;
    if (named) {
      std::string_view argument = argument_of(term);
      host = up_to(argument, '/');
      prefix = prefix_after_slash(argument);
    } else {
      prefix = prefix_after_slash(term);
    }
    // A broken prefix length makes the term match nothing; no question is
    // asked for it.
    if (!prefix) return false;
    return any_in_range(lookup(std::string(host)), ipnumber, *prefix);
  }
  std::string host = named ? std::string(argument_of(term)) : domain;
  return match_address_list(lookup(host), ipnumber);
}

bool begins_with(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// Whether an "a" term names an address rather than a host: "a:192.0.2.1"
// is read as "ip4:192.0.2.1".
bool names_an_address(std::string_view mechanism) {
  std::size_t colon = mechanism.find(':');
  if (colon == npos) return false;
  return netutil::is_valid_ip(up_to(text::trim_spaces(mechanism.substr(colon + 1)), '/'));
}

// One mechanism, chosen by how its text begins: "a" (but not "all"), "mx",
// "ptr", "ip4" (or "ipv4"), "exists". Anything else ("all", "ip6",
// "include", modifiers, other words, empty terms) matches nothing.
bool match_mechanism(std::string mechanism, const std::string& ipnumber,
                     const std::string& domain) {
  if (begins_with(mechanism, "a") && !begins_with(mechanism, "all")) {
    if (!names_an_address(mechanism)) return match_a(mechanism, ipnumber, domain);
    text::replace_all(mechanism, "a", "ip4");
    return match_ip4(mechanism, ipnumber);
  }
  if (begins_with(mechanism, "mx")) return match_mx(mechanism, ipnumber, domain);
  if (begins_with(mechanism, "ptr")) return match_ptr(mechanism, ipnumber, domain);
  if (begins_with(mechanism, "ip4") || begins_with(mechanism, "ipv4")) {
    text::replace_all(mechanism, "ipv4", "ip4");
    return match_ip4(mechanism, ipnumber);
  }
  if (begins_with(mechanism, "exists")) return match_exists(mechanism);
  return false;
}

std::string_view without_qualifier(std::string_view term) {
  if (!term.empty() && has("+-~?", term.front())) term.remove_prefix(1);
  return term;
}

}  // namespace

bool check_spf_terms(const std::string& spfstring, const std::string& ipnumber,
                     std::string& domain) {
  if (has(domain, '@')) domain = text::normalise_domain(domain);
  // A term that stands twice is evaluated once: the set holds every term
  // already taken, so a long record is walked in linear time.
  std::unordered_set<std::string> taken;
  for (std::string_view piece : text::split_at(spfstring, ' ')) {
    std::string term(text::trim_spaces(text::lower_cp1252(piece)));
    if (term.empty() || !taken.insert(term).second) continue;
    if (match_mechanism(std::string(without_qualifier(term)), ipnumber, domain)) return true;
  }
  return false;
}

bool match_a(std::string_view term, const std::string& ipnumber, const std::string& domain) {
  return match_host_addresses(term, ipnumber, domain, resolver::lookup_a);
}

bool match_mx(std::string_view term, const std::string& ipnumber, const std::string& domain) {
  return match_host_addresses(term, ipnumber, domain, resolver::lookup_mx_addresses);
}

bool match_ptr(std::string_view term, const std::string& ipnumber, const std::string& domain) {
  std::string wanted = text::lower_cp1252(has(term, ':') ? argument_of(term) : domain);
  std::string host = text::lower_cp1252(resolver::query_ptr(ipnumber));
  if (host.empty()) return false;
  // A reverse name counts only when its own address records hold the
  // address; anyone can publish any reverse name for their addresses.
  if (!match_address_list(resolver::lookup_a(host), ipnumber)) return false;
  if (wanted.empty()) return false;
  return host == wanted || host.ends_with("." + wanted);
}

bool match_ip4(std::string_view term, const std::string& ipnumber) {
  if (!has(term, ':')) return false;
  std::string_view range = argument_of(term);
  if (!has(range, '/')) return netutil::is_in_range(ipnumber, range, 32);
  std::optional<std::int16_t> prefix = prefix_after_slash(range);
  return prefix && netutil::is_in_range(ipnumber, up_to(range, '/'), *prefix);
}

bool match_exists(std::string_view term) {
  if (!has(term, ':')) return false;
  // Found addresses come back with the last one repeated: two entries or
  // more mean at least one address.
  return resolver::lookup_a(std::string(argument_of(term))).size() >= 2;
}

bool match_address_list(const StringArray& list, std::string_view ipnumber) {
  if (ipnumber.empty()) return false;
  for (const std::string& entry : list) {
    if (!entry.empty() && text::equal_ignoring_case(entry, ipnumber)) return true;
  }
  return false;
}

}  // namespace kalvora::spf
