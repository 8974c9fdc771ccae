/*
 * Turns the value of a signature field into a Signature whose tags have been checked, or into the
 * first problem found. parse_signature splits the tags, copies those that a result reports, and
 * only then runs the checks, so a refused signature can still name its domain and selector. The
 * read_ helpers that check return nullptr for success or a fixed text for the problem, and what
 * they stored before a problem stays stored. Nothing here looks at the message or the key; those
 * tests belong to the verifier.
 */
#include "dkim/dkim_signature.h"

#include <algorithm>
#include <charconv>

#include "dkim/dkim_tags.h"
#include "text/text_rules.h"

namespace kalvora::dkim {
namespace {

// RFC 6376 allows 76 digits for l=, and t= and x= of at least 12; a value
// past 64 bits is no length or time this verifier meets.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 76) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first byte that is no digit, so "12a" leaves `end` short of the text
  // and is refused. A sign or a space in front fails at once, and a number too large for 64 bits
  // sets `error`.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<Canonicalization> canonicalization_named(std::string_view name) {
  if (name == "simple") return Canonicalization::simple;
  if (name == "relaxed") return Canonicalization::relaxed;
  return std::nullopt;
}

bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x21 && byte <= 0x7E && c != ':';
  });
}

// A dotted name of letters, digits, hyphens and underscores without empty
// labels: what d= and s= name in DNS.
bool is_dotted_name(std::string_view name) {
  // These three tests together rule out empty labels, so "example.org." with its closing dot is
  // refused too. A name of one label passes.
  if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = text::lower_ascii(c);
  return out;
}

const char* read_algorithm(std::string_view algorithm, Signature& signature) {
  if (algorithm == "rsa-sha256") {
    signature.key_type = KeyType::rsa;
  } else if (algorithm == "ed25519-sha256") {
    signature.key_type = KeyType::ed25519;
  } else if (algorithm == "rsa-sha1") {
    return "rsa-sha1 not accepted";
  } else {
    return "algorithm unknown";
  }
  return nullptr;
}

const char* read_canonicalization(std::string_view value, Signature& signature) {
  std::size_t slash = value.find('/');
  auto header = canonicalization_named(value.substr(0, slash));
  // A value without a slash names the header's form only: "relaxed" means relaxed for the header
  // and simple for the body.
  auto body = slash == std::string_view::npos ? std::optional(Canonicalization::simple)
                                              : canonicalization_named(value.substr(slash + 1));
  if (!header || !body) return "canonicalization unknown";
  signature.header_canonicalization = *header;
  signature.body_canonicalization = *body;
  return nullptr;
}

const char* read_signed_fields(std::string_view value, Signature& signature) {
  std::vector<std::string_view> names = split_value(value, ':');
  if (names.size() > max_signed_fields) return "h= lists too many fields";
  for (std::string_view name : names) {
    // split_value keeps empty pieces, so "from:" or "from::to" brings an empty name here and is
    // refused.
    if (!is_field_name(name)) return "h= syntax";
    // Repeated names are kept on purpose: each mention of a name makes signed_header_data take one
    // more instance of that field.
    signature.signed_fields.push_back(lower(name));
  }
  if (std::find(signature.signed_fields.begin(), signature.signed_fields.end(), "from") ==
      signature.signed_fields.end()) {
    return "From field not signed";
  }
  return nullptr;
}

const char* read_times(const std::vector<Tag>& tags, Signature& signature) {
  if (const Tag* t = find_tag(tags, "t")) {
    signature.timestamp = decimal(t->value);
    if (!signature.timestamp) return "t= syntax";
  }
  if (const Tag* x = find_tag(tags, "x")) {
    signature.expiration = decimal(x->value);
    if (!signature.expiration) return "x= syntax";
    // The two times are compared only when both are given, and equal times pass.
    if (signature.timestamp && *signature.expiration < *signature.timestamp) {
      return "x= before t=";
    }
  }
  return nullptr;
}

// The text of the tags that a result reports, before anything is judged.
void read_reported(const std::vector<Tag>& tags, Signature& signature) {
  if (const Tag* a = find_tag(tags, "a")) signature.algorithm = a->value;
  if (const Tag* d = find_tag(tags, "d")) signature.domain = d->value;
  if (const Tag* s = find_tag(tags, "s")) signature.selector = s->value;
  if (const Tag* b = find_tag(tags, "b")) signature.b_text = without_spaces(b->value);
  if (const Tag* i = find_tag(tags, "i")) {
    signature.identity = i->value;
  } else if (!signature.domain.empty()) {
    // With d=example.org and no i= this gives "@example.org", which meets even the exact
    // comparison that a key with t=s asks for.
    signature.identity = "@" + signature.domain;
  }
}

const char* read_signature(const std::vector<Tag>& tags, Signature& signature) {
  for (std::string_view required : {"v", "a", "b", "bh", "d", "h", "s"}) {
    // Once this loop has passed, the find_tag calls for these names can be dereferenced without a
    // null test. A tag added to the code below needs its own test or a place in this list.
    if (find_tag(tags, required) == nullptr) return "required tag missing";
  }
  if (find_tag(tags, "v")->value != "1") return "version not 1";
  if (const char* problem = read_algorithm(find_tag(tags, "a")->value, signature)) return problem;
  const Tag* b = find_tag(tags, "b");
  // The offsets count from the start of the field's value, not of the field; signed_header_data
  // adds the colon's position before it cuts.
  signature.b_begin = b->after_equals;
  signature.b_end = b->spec_end;
  std::optional<Bytes> signature_bytes = decode_base64(b->value);
  if (!signature_bytes || signature_bytes->empty()) return "b= not base64";
  signature.signature = std::move(*signature_bytes);
  std::optional<Bytes> body_hash = decode_base64(find_tag(tags, "bh")->value);
  if (!body_hash || body_hash->empty()) return "bh= not base64";
  signature.body_hash = std::move(*body_hash);
  // Without c= both forms stay at the struct's default, simple.
  if (const Tag* c = find_tag(tags, "c")) {
    if (const char* problem = read_canonicalization(c->value, signature)) return problem;
  }
  if (signature.domain.empty() || signature.selector.empty()) return "d= or s= empty";
  if (!is_dotted_name(signature.domain) || !is_dotted_name(signature.selector)) {
    return "d= or s= not a domain name";
  }
  if (const char* problem = read_signed_fields(find_tag(tags, "h")->value, signature)) {
    return problem;
  }
  if (const Tag* i = find_tag(tags, "i")) {
    // Subdomains pass at this point. Whether the key narrows i= to d= itself is known only after
    // the lookup, so usable_key makes that test.
    if (!identity_within(i->value, signature.domain, false)) return "i= not within d=";
  }
  if (const Tag* l = find_tag(tags, "l")) {
    // Only the syntax is judged here; check_signature compares the length with the body.
    signature.body_length = decimal(l->value);
    if (!signature.body_length) return "l= syntax";
  }
  if (const Tag* q = find_tag(tags, "q")) {
    std::vector<std::string_view> methods = split_value(q->value, ':');
    // One entry of dns/txt is enough, and other methods beside it are ignored. Without q= there is
    // nothing to test.
    if (std::find(methods.begin(), methods.end(), "dns/txt") == methods.end()) {
      return "q= without dns/txt";
    }
  }
  return read_times(tags, signature);
}

}  // namespace

bool identity_within(std::string_view identity, std::string_view domain, bool exact) {
  // The last "@" counts, so a local part may contain one itself.
  std::size_t at = identity.rfind('@');
  if (at == std::string_view::npos || domain.empty()) return false;
  std::string_view identity_domain = identity.substr(at + 1);
  if (text::equal_ignoring_ascii_case(identity_domain, domain)) return true;
  // The size test also keeps the subtraction below from wrapping around.
  if (exact || identity_domain.size() <= domain.size()) return false;
  // The byte before the suffix must be a dot. For domain "example.org" (11 bytes),
  // "mail.example.org" (16) gives index 4, a dot, and matches; "badexample.org" (14) gives index
  // 2, a "d", and does not.
  std::size_t dot = identity_domain.size() - domain.size() - 1;
  return identity_domain[dot] == '.' &&
         text::equal_ignoring_ascii_case(identity_domain.substr(dot + 1), domain);
}

SignatureParse parse_signature(std::string_view value) {
  SignatureParse parsed;
  std::optional<std::vector<Tag>> tags = parse_tag_list(value);
  if (!tags) {
    parsed.problem = "signature syntax";
    return parsed;
  }
  read_reported(*tags, parsed.signature);
  if (const char* problem = read_signature(*tags, parsed.signature)) parsed.problem = problem;
  return parsed;
}

}  // namespace kalvora::dkim
