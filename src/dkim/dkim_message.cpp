/*
 * Cuts a raw message into header fields and a body. The text of the fields and the body are views
 * into the caller's buffer, so that buffer must outlive them; only the names are copied. Splitting
 * looks for CRLF alone, so a message with bare LFs goes through with_crlf_lines first.
 */
#include "dkim/dkim_message.h"

#include "text/text_rules.h"

namespace kalvora::dkim {
namespace {

constexpr std::string_view crlf = "\r\n";

HeaderField field_of(std::string_view text) {
  HeaderField field;
  field.text = text;
  field.colon = text.find(':');
  std::string_view name = text.substr(0, field.colon);
  while (!name.empty() && is_wsp(name.back())) name.remove_suffix(1);
  field.name.reserve(name.size());
  for (char c : name) field.name.push_back(text::lower_ascii(c));
  return field;
}

}  // namespace

MessageParts split_message(std::string_view message) {
  MessageParts parts;
  std::size_t header_end;
  if (message.substr(0, 2) == crlf) {
    header_end = 0;
    parts.body = message.substr(2);
  } else {
    std::size_t blank = message.find("\r\n\r\n");
    // blank + 2 keeps the CRLF of the last field in the header: for "A: 1\r\n\r\nhi", blank is 4,
    // header_end is 6 and the body starts at 8.
    header_end = blank == std::string_view::npos ? message.size() : blank + 2;
    parts.body = blank == std::string_view::npos ? std::string_view() : message.substr(blank + 4);
  }
  if (header_end > max_header_bytes) {
    parts.body = {};
    parts.problem = "header section over 1 MiB";
    return parts;
  }
  std::string_view header = message.substr(0, header_end);
  std::size_t start = 0;
  std::size_t position = 0;
  while (position < header.size()) {
    std::size_t end = header.find(crlf, position);
    if (end == std::string_view::npos) end = header.size();
    // Without a final CRLF this is past the header's end, which ends the loop once the last field
    // is stored.
    std::size_t next = end + 2;
    // A line that begins with WSP continues the field above it.
    bool continues = next < header.size() && is_wsp(header[next]);
    if (!continues) {
      parts.fields.push_back(field_of(header.substr(start, end - start)));
      start = next;
    }
    position = next;
  }
  return parts;
}

std::string_view with_crlf_lines(std::string_view message, std::string& storage) {
  bool bare = false;
  for (std::size_t i = 0; i < message.size() && !bare; ++i) {
    bare = message[i] == '\n' && (i == 0 || message[i - 1] != '\r');
  }
  if (!bare) return message;
  storage.clear();
  storage.reserve(message.size() + message.size() / 32);
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) storage.push_back('\r');
    storage.push_back(message[i]);
  }
  // The view returned here points into `storage`, which must stay alive and unchanged.
  return storage;
}

}  // namespace kalvora::dkim
