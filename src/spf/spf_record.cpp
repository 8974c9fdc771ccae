#include "spf/spf_record.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "text/text_rules.h"

namespace kalvora::spf {
namespace {

unsigned code_of(char c) { return static_cast<unsigned char>(c); }

// The answer as one text, rewritten byte by byte. Control bytes (among them
// the length bytes of the further strings of a record) and byte 224 become
// blanks, in the buffer too; every zero byte stands for the end marker. The
// whole message is read, however long (an answer over TCP may hold 64 KB),
// and the zero padding after it is one run of end markers, of which only
// the first can ever matter (the record ends before it), so the text stops
// there.
std::string answer_text(resolver::AnswerBuffer& answer) {
  std::size_t end = std::min(answer.size, answer.bytes.size());
  while (end > 0 && answer.bytes[end - 1] == 0) --end;
  std::string text;
  text.reserve(end + 1);
  for (std::size_t i = 0; i < end; ++i) {
    std::uint8_t& byte = answer.bytes[i];
    if ((byte >= 2 && byte <= 29) || byte == 224) byte = ' ';
    text.push_back(static_cast<char>(byte == 0 ? resolver::answer_end_marker : byte));
  }
  if (end < answer.bytes.size()) text.push_back(static_cast<char>(resolver::answer_end_marker));
  return text;
}

// Sender ID records ("v=spf2.0/pra", "spf2.0/mfrom,pra", ...) are read as
// plain SPF records, and the long spellings of ip4 and ip6 as the short
// ones. Case matters here: an upper-case tag is no tag.
void rewrite_to_plain_version(std::string& text) {
  text::replace_all(text, "spf2.0", "spf1");
  text::replace_all(text, "spf2", "spf1");
  text::replace_all(text, "/pra", "");
  text::replace_all(text, "/submitter", "");
  text::replace_all(text, "ipv4", "ip4");
  text::replace_all(text, "ipv6", "ip6");
}

void cut_before(std::string& text, char end) {
  std::size_t found = text.find(end);
  if (found != std::string::npos) text.resize(found);
}

// What follows the record in the answer: the end marker (the zero padding
// after the message), the compression pointer that starts the next
// record's name (192 or 193, lower-cased to 224 or 225), a byte 1 of the
// next record's header.
void cut_at_record_end(std::string& text) {
  constexpr std::array<unsigned char, 5> ends = {resolver::answer_end_marker, 224, 225, 1, 192};
  for (unsigned char end : ends) cut_before(text, static_cast<char>(end));
}

// Keeps `term` and what stands before it; true when the text holds it.
bool cut_after(std::string& text, std::string_view term) {
  std::size_t found = text.find(term);
  if (found == std::string::npos) return false;
  text.resize(found + term.size());
  return true;
}

void collapse_blank_runs(std::string& text) {
  // Four halvings: runs of up to sixteen blanks become one.
  for (int pass = 0; pass < 4; ++pass) text::replace_all(text, "  ", " ");
}

void drop_trailing_high_characters(std::string& text) {
  for (int check = 0; check < 4 && !text.empty() && code_of(text.back()) > 128; ++check) {
    text.pop_back();
  }
}

bool holds_all_term(const std::string& text) {
  for (std::string_view term : {"-all", "+all", "~all", "?all"}) {
    if (text.find(term) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string extract_spf_record(resolver::AnswerBuffer& answer) {
  std::string text = answer_text(answer);
  if (text.find("v=spf") == std::string::npos) return "";
  rewrite_to_plain_version(text);
  for (char& c : text) c = text::lower_cp1252(c);
  std::size_t version = text.find("v=spf1");
  if (version == std::string::npos) return "";
  text.erase(0, version);

  cut_at_record_end(text);
  cut_after(text, "-all");
  collapse_blank_runs(text);
  drop_trailing_high_characters(text);
  // Whatever follows the first "all" term of the record is cut off.
  if (!cut_after(text, "?all") && !cut_after(text, "~all")) cut_after(text, "+all");
  if (!holds_all_term(text)) text += " -all";
  return text;
}

std::string query_spf_txt(const std::string& name) {
  return resolver::ask_and_decode<std::string>(name, resolver::QueryType::txt, name.size(),
                                               [](resolver::AnswerBuffer& answer) {
                                                 return extract_spf_record(answer);
                                               })
      .value;
}

}  // namespace kalvora::spf
