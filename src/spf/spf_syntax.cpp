#include "spf/spf_syntax.h"

#include "spf/spf_macro_language.h"
#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

constexpr std::string_view version_tag = "v=spf1";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alphanum(char c) { return is_alpha(c) || is_digit(c); }

// toplabel = ( *alphanum ALPHA *alphanum ) / ( 1*alphanum "-" *( alphanum / "-" ) alphanum )
bool is_toplabel(std::string_view label) {
  if (label.empty()) return false;
  bool has_alpha = false;
  bool has_dash = false;
  for (char c : label) {
    if (is_alpha(c)) {
      has_alpha = true;
    } else if (c == '-') {
      has_dash = true;
    } else if (!is_digit(c)) {
      return false;
    }
  }
  // Without a dash one letter is required, so "123" is refused and a dotted IPv4 address cannot
  // pass as a domain name. With a dash no letter is needed: "1-2" passes, "-a" and "a-" do not.
  if (!has_dash) return has_alpha;
  return is_alphanum(label.front()) && is_alphanum(label.back());
}

// Whether the macro string ends with a macro-expand: the last "%" item of
// the text reaches its end.
bool ends_with_macro(std::string_view text) {
  // Expects text that is_macro_string has accepted, so a "%" without a brace is a two-character
  // escape and can be stepped over blindly. Escapes count as macros too: "a%%" ends with one,
  // "%{d}a" does not.
  std::size_t position = 0;
  bool last_was_macro = false;
  while (position < text.size()) {
    if (text[position] != '%') {
      last_was_macro = false;
      ++position;
      continue;
    }
    if (position + 1 < text.size() && text[position + 1] == '{') {
      std::size_t close = text.find('}', position);
      if (close == std::string_view::npos) return false;
      position = close + 1;
    } else {
      position += 2;
    }
    last_was_macro = true;
  }
  return last_was_macro;
}

std::optional<unsigned> read_prefix(std::string_view digits, unsigned maximum) {
  // The limit of three digits also keeps the sum below from overflowing. "0" is a valid length,
  // "024" is not.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > maximum) return std::nullopt;
  return value;
}

// Cuts a trailing "/digits" off `text` when there is one.
std::optional<std::string_view> cut_prefix_digits(std::string_view& text) {
  std::size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view digits = text.substr(slash + 1);
  if (digits.empty()) return std::nullopt;
  // A slash followed by anything but digits is no prefix, and `text` stays whole. This protects a
  // slash used as a macro delimiter, as in "%{d/}", where the piece after it is "}".
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  text = text.substr(0, slash);
  return digits;
}

// dual-cidr-length = [ ip4-cidr-length ] [ "/" ip6-cidr-length ], cut off
// the end of an a or mx argument.
bool cut_dual_cidr(std::string_view& argument, Mechanism& mechanism) {
  std::string_view rest = argument;
  if (auto digits = cut_prefix_digits(rest)) {
    // The last number belongs to IPv6 only when a second slash stands before it. For
    // ":a.org/24//64" the first cut leaves ":a.org/24/" and 64; dropping the slash and cutting
    // again gives 24 for IPv4 and leaves ":a.org". With ":a.org/24" the rest has no trailing
    // slash, so 24 is the IPv4 length.
    if (!rest.empty() && rest.back() == '/') {
      auto v6 = read_prefix(*digits, 128);
      if (!v6) return false;
      mechanism.cidr6 = *v6;
      rest.remove_suffix(1);
      argument = rest;
      std::string_view before = rest;
      if (auto v4_digits = cut_prefix_digits(before)) {
        auto v4 = read_prefix(*v4_digits, 32);
        if (!v4) return false;
        mechanism.cidr4 = *v4;
        argument = before;
      }
      return true;
    }
    auto v4 = read_prefix(*digits, 32);
    if (!v4) return false;
    mechanism.cidr4 = *v4;
    argument = rest;
  }
  return true;
}

std::optional<Qualifier> qualifier_of(char c) {
  switch (c) {
    case '+': return Qualifier::pass;
    case '-': return Qualifier::fail;
    case '~': return Qualifier::softfail;
    case '?': return Qualifier::neutral;
    default: return std::nullopt;
  }
}

std::optional<MechanismKind> kind_of(std::string_view name) {
  struct Named {
    std::string_view name;
    MechanismKind kind;
  };
  static constexpr Named kinds[] = {
      {"all", MechanismKind::all},     {"include", MechanismKind::include},
      {"a", MechanismKind::a},         {"mx", MechanismKind::mx},
      {"ptr", MechanismKind::ptr},     {"ip4", MechanismKind::ip4},
      {"ip6", MechanismKind::ip6},     {"exists", MechanismKind::exists},
  };
  // The whole name has to match, so "a" is never taken for the start of "all".
  for (const Named& named : kinds) {
    if (text::equal_ignoring_ascii_case(name, named.name)) return named.kind;
  }
  return std::nullopt;
}

// The network and prefix of ip4 and ip6: an address, then at most one
// "/digits".
bool read_network(std::string_view argument, Mechanism& mechanism) {
  bool v6 = mechanism.kind == MechanismKind::ip6;
  std::size_t slash = argument.find('/');
  std::string_view address = argument.substr(0, slash);
  auto parsed = v6 ? netutil::parse_ipv6(address) : netutil::parse_ipv4(address);
  if (!parsed) return false;
  mechanism.network = *parsed;
  unsigned& prefix = v6 ? mechanism.cidr6 : mechanism.cidr4;
  if (slash == std::string_view::npos) return true;
  auto length = read_prefix(argument.substr(slash + 1), v6 ? 128 : 32);
  if (!length) return false;
  prefix = *length;
  return true;
}

// Needs a non-empty term, because it looks at the first character at once. A lone "-" is still
// refused: the name left after the qualifier is empty and matches no kind.
std::optional<Mechanism> read_directive(std::string_view term) {
  Mechanism mechanism;
  mechanism.text = std::string(term);
  if (auto qualifier = qualifier_of(term.front())) {
    mechanism.qualifier = *qualifier;
    term.remove_prefix(1);
  }
  std::size_t name_end = term.find_first_of(":/");
  auto kind = kind_of(term.substr(0, name_end));
  if (!kind) return std::nullopt;
  mechanism.kind = *kind;
  // The argument keeps its leading ":" or "/", which tells "a" (no argument) from "a:" (an empty
  // domain, refused below).
  std::string_view argument = name_end == std::string_view::npos ? "" : term.substr(name_end);
  switch (mechanism.kind) {
    case MechanismKind::all:
      if (!argument.empty()) return std::nullopt;
      return mechanism;
    case MechanismKind::ip4:
    case MechanismKind::ip6:
      if (argument.empty() || argument.front() != ':') return std::nullopt;
      if (!read_network(argument.substr(1), mechanism)) return std::nullopt;
      return mechanism;
    case MechanismKind::a:
    case MechanismKind::mx:
      // The lengths have to come off before the domain is checked, since "org/24" is no valid last
      // label. For "mx/24" nothing is left afterwards, and the mechanism is returned without a
      // domain.
      if (!cut_dual_cidr(argument, mechanism)) return std::nullopt;
      break;
    case MechanismKind::include:
    case MechanismKind::exists:
      if (argument.empty()) return std::nullopt;
      break;
    case MechanismKind::ptr:
      break;
  }
  if (argument.empty()) return mechanism;
  if (argument.front() != ':') return std::nullopt;
  std::string_view written = argument.substr(1);
  if (!is_domain_spec(written)) return std::nullopt;
  mechanism.domain_spec = std::string(written);
  return mechanism;
}

// name = ALPHA *( ALPHA / DIGIT / "-" / "_" / "." ), then "=".
std::optional<std::size_t> modifier_name_end(std::string_view term) {
  // A directive fails here because its name is followed by ":", "/" or the end, or because a
  // qualifier comes first. "include=x" therefore counts as an unknown modifier, not as a
  // mechanism.
  if (!is_alpha(term.front())) return std::nullopt;
  std::size_t position = 1;
  while (position < term.size() && (is_alphanum(term[position]) || term[position] == '-' ||
                                    term[position] == '_' || term[position] == '.')) {
    ++position;
  }
  if (position < term.size() && term[position] == '=') return position;
  return std::nullopt;
}

}  // namespace

bool is_spf_record(std::string_view text) {
  if (text.size() < version_tag.size()) return false;
  if (!text::equal_ignoring_ascii_case(text.substr(0, version_tag.size()), version_tag)) return false;
  // The tag must be the whole text or be followed by a blank, so "v=spf10" is not taken for
  // version 1.
  return text.size() == version_tag.size() || text[version_tag.size()] == ' ';
}

bool is_domain_spec(std::string_view text) {
  if (text.empty() || !is_macro_string(text, MacroPlace::domain_spec)) return false;
  // What a final macro expands to is unknown here, so "%{d}" is accepted without a look at its
  // last label. Other text needs a dot and a valid last label: "example.org." passes once its
  // final dot is dropped, "localhost" does not.
  if (ends_with_macro(text)) return true;
  std::string_view body = text;
  if (body.back() == '.') body.remove_suffix(1);
  std::size_t dot = body.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view label = body.substr(dot + 1);
  return is_toplabel(label);
}

ParsedRecord parse_spf_record(std::string_view text) {
  ParsedRecord parsed;
  if (!is_spf_record(text)) {
    parsed.problem = "not an SPF version 1 record";
    return parsed;
  }
  // Filled apart from the result and moved in only at the end, so a refused record carries a
  // problem and no half-read terms.
  SpfRecord record;
  for (std::string_view term : text::words(text.substr(version_tag.size()), " ")) {
    if (auto name_end = modifier_name_end(term)) {
      std::string_view name = term.substr(0, *name_end);
      std::string_view value = term.substr(*name_end + 1);
      bool redirect = text::equal_ignoring_ascii_case(name, "redirect");
      bool explanation = text::equal_ignoring_ascii_case(name, "exp");
      if (redirect || explanation) {
        auto& slot = redirect ? record.redirect : record.explanation;
        // A second redirect or exp refuses the record, even when both name the same domain.
        if (slot) {
          parsed.problem = "more than one " + std::string(name) + " modifier";
          return parsed;
        }
        if (!is_domain_spec(value)) {
          parsed.problem = "bad domain in " + std::string(term);
          return parsed;
        }
        slot = std::string(value);
      } else if (!is_macro_string(value, MacroPlace::domain_spec)) {
        parsed.problem = "bad modifier " + std::string(term);
        return parsed;
      }
      continue;
    }
    auto mechanism = read_directive(term);
    if (!mechanism) {
      parsed.problem = "bad term " + std::string(term);
      return parsed;
    }
    // Mechanisms keep the order of the record, which SPF evaluation depends on because the first
    // match decides.
    record.mechanisms.push_back(std::move(*mechanism));
  }
  parsed.record = std::move(record);
  return parsed;
}

}  // namespace kalvora::spf
