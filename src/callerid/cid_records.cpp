#include "callerid/cid_records.h"

#include <cstdint>

#include "text/text_rules.h"

namespace kalvora::callerid {
namespace {

constexpr std::string_view record_start = "<ep xmlns";

// Tabs, line breaks, 15, the double quote (so attribute values lose their
// quotes), "[" and 168 never reach the record text.
bool is_dropped_byte(std::uint8_t byte) {
  switch (byte) {
    case 9:
    case 10:
    case 13:
    case 15:
    case 34:
    case 91:
    case 168:
      return true;
    default:
      return false;
  }
}

// The characters the record ends before: the end marker (which every zero
// byte has become), and 1 and 192, which open the header of a following
// record (its type and class, or the compression pointer of its name).
constexpr char record_enders[] = {static_cast<char>(resolver::answer_end_marker), '\x01',
                                  static_cast<char>(0xC0)};

// The message and its zero padding as text, one character per byte: the
// zero bytes (inside the message and the padding after it) become the end
// marker, and the dropped bytes vanish. The whole message is read, however
// long (an answer over TCP may hold 64 KB).
std::string answer_text(const resolver::AnswerBuffer& answer) {
  std::string text;
  text.reserve(answer.padded().size());
  for (std::uint8_t byte : answer.padded()) {
    if (byte == 0) {
      byte = resolver::answer_end_marker;
    } else if (is_dropped_byte(byte)) {
      continue;
    }
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

}  // namespace

std::string with_ep_prefix(std::string_view name) {
  std::string prefixed;
  if (name.substr(0, 3) != "_ep") prefixed = "_ep.";
  prefixed += name;
  return prefixed;
}

std::string cid_query_name(const std::string& ms_Domain) {
  return with_ep_prefix(text::normalise_domain(ms_Domain));
}

std::string extract_cid_record(const resolver::AnswerBuffer& answer) {
  const std::string text = answer_text(answer);
  // Lower-casing keeps every position, so a find in the lowered text is a
  // find without regard to case in the original.
  const std::string lowered = text::lower_cp1252(text);
  std::size_t start = lowered.find(record_start);
  if (start == std::string::npos || lowered.find(cid_namespace) == std::string::npos) return "";
  // The record is cut on the original characters: lower-casing would turn
  // the ending 192 into 224.
  std::string_view record = std::string_view(text).substr(start);
  record = record.substr(0, record.find_first_of(std::string_view(record_enders, 3)));
  return text::lower_cp1252(record);
}

std::string query_cid_txt(const std::string& name) {
  return resolver::ask_and_decode<std::string>(
             name, resolver::QueryType::txt, name.size(),
             [](const resolver::AnswerBuffer& answer) { return extract_cid_record(answer); })
      .value;
}

}  // namespace kalvora::callerid
