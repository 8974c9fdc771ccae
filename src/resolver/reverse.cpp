/*
 * Turns an address into a PTR question and picks one host name from the answer. query_ptr stores
 * the address in the thread's ReverseState before it asks, because decode_ptr_answer, run on that
 * answer, may call query_ptr again with the stored address. The pending flag in the same state
 * stops this recursion at the second decoding.
 */
#include "resolver/reverse.h"

#include <vector>

#include "resolver/answer_decode.h"
#include "resolver/exchange.h"
#include "resolver/wire_reader.h"
#include "text/text_rules.h"

namespace kalvora::resolver {
namespace {

// Pieces after the fourth are ignored.
std::optional<std::string> reversed_pieces(std::string_view address, char separator) {
  std::vector<std::string_view> pieces = text::split_at(address, separator);
  if (pieces.size() < 4) return std::nullopt;
  std::string reversed;
  // Runs i from 3 down to 0, with a dot after each piece but the last: "a.b.c.d.e" gives
  // "d.c.b.a".
  for (std::size_t i = 4; i-- > 0;) {
    reversed.append(pieces[i]);
    if (i > 0) reversed.push_back('.');
  }
  return reversed;
}

// A plain char may be signed; a byte such as 0xE9 would then compare as negative and pass the
// upper bounds below.
unsigned code_of(char c) { return static_cast<unsigned char>(c); }

// The names carried as data by the answer records, in answer order: PTR
// records, and CNAME records where the reverse zone is delegated by alias.
// Data that is no valid name gives an empty name in its place; the walk ends
// only where the records themselves run past the message.
std::vector<std::string> record_data_names(std::span<const std::uint8_t> message,
                                           std::size_t offset, std::uint16_t answer_count) {
  std::vector<std::string> names;
  WireReader reader(message, offset);
  skip_question(reader);
  for (std::uint16_t i = 0; i < answer_count; ++i) {
    RecordHeader header = read_record_header(reader);
    WireReader data = reader.take(header.rdlength);
    if (!reader.ok()) break;
    std::string name;
    if (!decode_dns_name(data, name)) name.clear();
    names.emplace_back(text::trim_spaces(name));
  }
  return names;
}

bool last_name_acceptable(const std::string& name) {
  if (name.size() > 7 && name.find('.') != std::string::npos) {
    std::string_view last_label = std::string_view(name).substr(name.rfind('.') + 1);
    if (last_label.size() >= 2) {
      for (char c : last_label) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter) return false;
      }
    }
  }
  if (name.find('{') != std::string::npos || name.empty()) return false;
  // The range starts at "0" (48), so a "-" (45) or "." (46) at either end refuses the name. The
  // empty test above must come first, as front() and back() need a character.
  auto printable_end = [](char c) { return code_of(c) >= 48 && code_of(c) <= 128; };
  return printable_end(name.front()) && printable_end(name.back());
}

// The length test stands before front() and back(), which an empty name must not reach. "a.com"
// with five characters is refused, "a.b.de" with six passes.
bool passes_final_checks(const std::string& name) {
  return name.find_first_of("\\/") == std::string::npos && name.size() >= 6 &&
         code_of(name.front()) <= 128 && code_of(name.back()) <= 128 && name.front() != '.' &&
         name.back() != '.';
}

std::string ask_again_once(bool repeat_condition) {
  ReverseState& state = reverse_state();
  if (!repeat_condition || state.ptr_query_address.empty()) return "";
  if (state.ptr_repeat_pending) {
    state.ptr_repeat_pending = false;
    return "";
  }
  state.ptr_repeat_pending = true;
  // The argument is the stored field itself, so query_ptr assigns the string to itself, which
  // leaves it unchanged.
  return query_ptr(state.ptr_query_address);
}

}  // namespace

ReverseState& reverse_state() {
  thread_local ReverseState state;
  return state;
}

std::optional<std::string> reverse_ip_octets(std::string_view address) {
  std::optional<std::string> reversed;
  if (address.find('.') != std::string_view::npos) reversed = reversed_pieces(address, '.');
  // Text with both separators is decided by this line: "a.b.c.d-e" has only two pieces at "-" and
  // gives nothing.
  if (address.find('-') != std::string_view::npos) reversed = reversed_pieces(address, '-');
  return reversed;
}

std::string query_ptr(const std::string& address) {
  reverse_state().ptr_query_address = address;
  auto reversed = reverse_ip_octets(address);
  if (!reversed) return "";
  return ask_and_decode<std::string>(*reversed + ".in-addr.arpa", QueryType::ptr, address.size(),
                                     [](AnswerBuffer& answer) {
                                       return decode_ptr_answer(answer.message(), 12,
                                                                answer.answer_count());
                                     })
      .value;
}

std::string decode_ptr_answer(std::span<const std::uint8_t> message, std::size_t offset,
                              std::uint16_t answer_count) {
  WireReader header(message, 6);
  std::uint16_t header_answer_count = header.u16();
  std::uint16_t authority_count = header.u16();
  std::string repeat_result = ask_again_once(header_answer_count >= 2 || authority_count != 0);

  std::string candidate;
  // An authority section leaves the choice to the repeat, even to an empty one. Without it, an
  // empty repeat falls back to the records of this answer.
  if (!repeat_result.empty() || authority_count != 0) {
    candidate = repeat_result;
  } else {
    std::vector<std::string> names = record_data_names(message, offset, answer_count);
    if (!names.empty()) {
      const std::string& first = names.front();
      const std::string& last = names.back();
      candidate = first;
      // With "a.example.com" first and "mail.example.org" last, the last name wins. A last name
      // under six characters is looked at only when the first is empty.
      bool last_considered = first.empty() || last.size() >= 6;
      if (last_considered && names.size() >= 2 && last != first && last_name_acceptable(last)) {
        candidate = last;
      }
    }
  }
  return passes_final_checks(candidate) ? candidate : "";
}

}  // namespace kalvora::resolver
