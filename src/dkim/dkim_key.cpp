/*
 * Turns the text of a key record into a KeyRecord or the reason for refusing it. The tags are
 * checked in a fixed order and the first problem ends the parse; absent optional tags leave the
 * KeyRecord defaults. Whether the decoded bytes form a usable key is not decided here.
 */
#include "dkim/dkim_key.h"

#include <algorithm>
#include <vector>

#include "dkim/dkim_tags.h"

namespace kalvora::dkim {
namespace {

bool lists(std::string_view value, char separator, std::string_view wanted) {
  std::vector<std::string_view> pieces = split_value(value, separator);
  return std::find(pieces.begin(), pieces.end(), wanted) != pieces.end();
}

KeyRecordParse refused(std::string problem) { return {std::nullopt, std::move(problem)}; }

}  // namespace

KeyRecordParse parse_key_record(std::string_view record) {
  std::optional<std::vector<Tag>> tags = parse_tag_list(record);
  if (!tags) return refused("key record syntax");
  KeyRecord key;
  if (const Tag* version = find_tag(*tags, "v")) {
    // Comparing addresses checks position: v= may be absent, but when present it must be the first
    // tag.
    if (version != &tags->front() || version->value != "DKIM1") {
      return refused("key record version not DKIM1");
    }
  }
  // A list without sha256 is no refusal here; the flag only records it.
  if (const Tag* hashes = find_tag(*tags, "h")) key.allows_sha256 = lists(hashes->value, ':', "sha256");
  if (const Tag* type = find_tag(*tags, "k")) {
    if (type->value == "ed25519") {
      key.type = KeyType::ed25519;
    } else if (type->value != "rsa") {
      return refused("key type unknown");
    }
  }
  if (const Tag* services = find_tag(*tags, "s")) {
    if (!lists(services->value, ':', "*") && !lists(services->value, ':', "email")) {
      return refused("key not for email");
    }
  }
  if (const Tag* flags = find_tag(*tags, "t")) {
    key.testing = lists(flags->value, ':', "y");
    key.same_domain_only = lists(flags->value, ':', "s");
  }
  const Tag* data = find_tag(*tags, "p");
  if (data == nullptr) return refused("key record without p=");
  // An empty p= value decodes successfully to no bytes, so a parsed record can carry an empty
  // public_key.
  std::optional<Bytes> decoded = decode_base64(data->value);
  if (!decoded) return refused("key data not base64");
  key.public_key = std::move(*decoded);
  return {std::move(key), ""};
}

}  // namespace kalvora::dkim
