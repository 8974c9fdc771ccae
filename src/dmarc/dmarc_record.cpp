/*
 * Picks DMARC records out of TXT data and reads one into a DmarcRecord. Selection looks only at
 * the version tag, so a record with later mistakes still counts as DMARC and is judged by the
 * parser. Parsing first splits the text into tags, which can reject the whole list, then checks
 * each value by itself, and settles the policy last because that depends on several tags.
 */
#include "dmarc/dmarc_record.h"

#include <cctype>
#include <charconv>

#include "text/text_rules.h"

namespace kalvora::dmarc {
namespace {

// WSP of RFC 5234: the blanks a tag-list allows around its parts.
constexpr std::string_view blanks = " \t";

std::optional<DmarcPolicy> policy_named(std::string_view value) {
  std::string name = text::lower_ascii_text(value);
  if (name == "none") return DmarcPolicy::none;
  if (name == "quarantine") return DmarcPolicy::quarantine;
  if (name == "reject") return DmarcPolicy::reject;
  return std::nullopt;
}

std::optional<DmarcAlignment> alignment_named(std::string_view value) {
  std::string name = text::lower_ascii_text(value);
  if (name == "r") return DmarcAlignment::relaxed;
  if (name == "s") return DmarcAlignment::strict;
  return std::nullopt;
}

std::optional<int> percent_of(std::string_view value) {
  int percent = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), percent);
  // The whole value must be a number: "50%" stops early and is refused, as are an empty value and
  // one too large for int. "-5" does parse and falls to the range test below.
  if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  if (percent < 0 || percent > 100) return std::nullopt;
  return percent;
}

// fo= of RFC 7489 6.3: "0", "1", "d" or "s", joined by ":".
bool valid_failure_options(std::string_view value) {
  for (std::string_view option : text::split_at(value, ':')) {
    option = text::trim(option, blanks);
    // An empty option matches none of the four, so it makes the whole value invalid.
    if (option != "0" && option != "1" && option != "d" && option != "s") return false;
  }
  return true;
}

// A URI of RFC 3986 as far as its scheme, with the size limit of a
// dmarc-uri ("!" digits and an optional unit) after it.
bool valid_report_uri(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == uri.size()) return false;
  // The cast matters: std::isalpha is undefined for a negative char, which a byte above 0x7f can
  // be.
  if (!std::isalpha(static_cast<unsigned char>(uri[0]))) return false;
  for (char c : uri.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  std::size_t bang = uri.find('!', colon);
  if (bang == std::string_view::npos) return true;
  std::string_view size = uri.substr(bang + 1);
  if (!size.empty() && std::string_view("kmgtKMGT").find(size.back()) != std::string_view::npos) {
    size.remove_suffix(1);
  }
  if (size.empty()) return false;
  for (char c : size) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::vector<std::string> valid_report_uris(std::string_view value) {
  std::vector<std::string> uris;
  for (std::string_view uri : text::split_at(value, ',')) {
    uri = text::trim(uri, blanks);
    // A bad URI is dropped by itself and the others stay. Whether any rua= address survives
    // decides in parse_dmarc_record if a record with a bad policy can still be used.
    if (valid_report_uri(uri)) uris.emplace_back(uri);
  }
  return uris;
}

// The value is a view into the text given to tags_of, which must outlive the tag; the name is a
// copy because it is lowercased.
struct Tag {
  std::string name;
  std::string_view value;
};

// The tags of a tag-list (RFC 6376 3.2, which RFC 7489 6.4 takes over), in
// order, names in lower case; nothing when a tag has no "=" or a name
// occurs twice, which make the whole list invalid.
std::optional<std::vector<Tag>> tags_of(std::string_view txt) {
  std::vector<Tag> tags;
  for (std::string_view spec : text::split_at(txt, ';')) {
    spec = text::trim(spec, blanks);
    // A final ";" or a doubled one leaves an empty piece, which is no error.
    if (spec.empty()) continue;
    // Only the first "=" separates, so a value such as a report URI may contain more of them.
    std::size_t equals = spec.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string name = text::lower_ascii_text(text::trim(spec.substr(0, equals), blanks));
    if (name.empty()) return std::nullopt;
    for (const Tag& earlier : tags) {
      // Names are already in lower case here, so "p=none; P=reject" counts as a duplicate.
      if (earlier.name == name) return std::nullopt;
    }
    tags.push_back({name, text::trim(spec.substr(equals + 1), blanks)});
  }
  return tags;
}

}  // namespace

// Consumes the version tag piece by piece, trimming blanks between: "v = DMARC1 ; p=none" is
// accepted. "v=DMARC10" is not, since a "0" follows the six characters of the version.
bool is_dmarc_record(std::string_view txt) {
  txt = text::trim(txt, blanks);
  if (txt.empty() || txt.front() != 'v') return false;
  txt = text::trim(txt.substr(1), blanks);
  if (txt.empty() || txt.front() != '=') return false;
  txt = text::trim(txt.substr(1), blanks);
  // The version is case-sensitive (RFC 7489 6.4: %x44 %x4d %x41 %x52 %x43 %x31).
  if (!txt.starts_with("DMARC1")) return false;
  txt = text::trim(txt.substr(6), blanks);
  return txt.empty() || txt.front() == ';';
}

ParsedRecord parse_dmarc_record(std::string_view txt) {
  auto tags = tags_of(txt);
  if (!tags) return {std::nullopt, "the record is not a valid tag list"};
  DmarcRecord record;
  std::optional<DmarcPolicy> policy;
  bool bad_subdomain_policy = false;
  // Tags may come in any order and unknown ones, v= included, match no branch. An unreadable p=
  // leaves the policy empty, just like a missing one.
  for (const Tag& tag : *tags) {
    if (tag.name == "p") {
      policy = policy_named(tag.value);
    } else if (tag.name == "sp") {
      auto subdomain_policy = policy_named(tag.value);
      bad_subdomain_policy = !subdomain_policy;
      if (subdomain_policy) {
        record.subdomain_policy = *subdomain_policy;
        record.has_subdomain_policy = true;
      }
    } else if (tag.name == "adkim") {
      record.dkim_alignment = alignment_named(tag.value).value_or(DmarcAlignment::relaxed);
    } else if (tag.name == "aspf") {
      record.spf_alignment = alignment_named(tag.value).value_or(DmarcAlignment::relaxed);
    } else if (tag.name == "pct") {
      record.percent = percent_of(tag.value).value_or(100);
    } else if (tag.name == "fo") {
      if (valid_failure_options(tag.value)) record.failure_options = std::string(tag.value);
    } else if (tag.name == "rua") {
      record.aggregate_report_uris = valid_report_uris(tag.value);
    } else if (tag.name == "ruf") {
      record.failure_report_uris = valid_report_uris(tag.value);
    }
  }
  if (!policy || bad_subdomain_policy) {
    if (record.aggregate_report_uris.empty()) {
      return {std::nullopt, policy ? "the record's sp= tag is not valid"
                                   : "the record has no valid p= tag"};
    }
    // This replaces even a valid p= when sp= was bad, and a valid sp= when p= was bad, so that
    // neither half of a damaged record is enforced.
    policy = DmarcPolicy::none;
    record.subdomain_policy = DmarcPolicy::none;
    record.has_subdomain_policy = false;
  }
  record.policy = *policy;
  // Lets check_dmarc use subdomain_policy without asking whether sp= was given.
  if (!record.has_subdomain_policy) record.subdomain_policy = record.policy;
  return {record, ""};
}

std::vector<std::string> dmarc_records_among(const std::vector<std::string>& txt_records) {
  std::vector<std::string> records;
  for (const std::string& txt : txt_records) {
    // All matches are kept, since look_at must see when there is more than one.
    if (is_dmarc_record(txt)) records.push_back(txt);
  }
  return records;
}

}  // namespace kalvora::dmarc
