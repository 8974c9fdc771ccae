/*
 * Turns the text of an answer pattern into four sets of allowed octet values, one for each field
 * of an IPv4 address, and tests answers against them. A slash makes parse read the text as a
 * network; otherwise it splits the text into fields that hold a number or a bracketed list. Both
 * forms fill the same sets, so matches needs no knowledge of how the pattern was written.
 */
#include "engine/list_answers.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdint>
#include <vector>

#include "engine/safe_text.h"

namespace kalvora::mta {
namespace {

// A field value: 0 to 255 in decimal, without sign or leading blank.
std::optional<unsigned> read_octet(std::string_view text) {
  unsigned value = 0;
  const auto [end, code] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing the end pointer refuses trailing characters as in "12x", and the size bound refuses
  // "0001", though "007" still reads as 7.
  if (text.empty() || text.size() > 3 || code != std::errc() || end != text.data() + text.size() || value > 255) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto end = text.find(separator, start);
    // A trailing separator yields an empty last part, which read_octet refuses, so "[2;]" is an
    // error.
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The four fields of "127.0.0.[2..11]": the dots of a range are no field
// ends.
std::vector<std::string_view> address_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  bool in_brackets = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '[') in_brackets = true;
    else if (text[i] == ']') in_brackets = false;
    else if (text[i] == '.' && !in_brackets) {
      fields.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  fields.push_back(text.substr(start));
  return fields;
}

// "N", or "[N..M;N;...]": the values one field may take.
std::optional<std::bitset<256>> read_field(std::string_view text) {
  std::bitset<256> values;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    for (const auto item : split(text.substr(1, text.size() - 2), ';')) {
      const auto dots = item.find("..");
      const auto low = read_octet(item.substr(0, dots));
      // A single number becomes a range of one: "[2..4;10]" sets 2, 3, 4 and 10.
      const auto high = dots == std::string_view::npos ? low : read_octet(item.substr(dots + 2));
      if (!low || !high || *low > *high) return std::nullopt;
      for (unsigned v = *low; v <= *high; ++v) values.set(v);
    }
    return values;
  }
  const auto value = read_octet(text);
  if (!value) return std::nullopt;
  values.set(*value);
  return values;
}

std::optional<std::uint32_t> read_address(std::string_view text) {
  in_addr address{};
  if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) return std::nullopt;
  // Host byte order puts the first octet in the top eight bits, where the shifts by 24, 16, 8 and
  // 0 expect it.
  return ntohl(address.s_addr);
}

}  // namespace

std::optional<AnswerPattern> AnswerPattern::parse(std::string_view text, std::string& error) {
  AnswerPattern pattern;
  pattern.text_ = std::string(text);
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    const auto base = read_address(text.substr(0, slash));
    const auto length = read_octet(text.substr(slash + 1));
    if (!base || !length || *length > 32) {
      error = "not an IPv4 network ADDRESS/LENGTH: " + log_value(text);
      return std::nullopt;
    }
    // Shifting a 32-bit value by 32 is undefined, so length 0 gets its mask separately.
    const std::uint32_t mask = *length == 0 ? 0 : ~std::uint32_t{0} << (32 - *length);
    const std::uint32_t low = *base & mask;
    const std::uint32_t high = low | ~mask;
    // A network is a range in the field where its prefix ends, fixed
    // values before it and any value after it.
    for (int field = 0; field < 4; ++field) {
      const int shift = 24 - 8 * field;
      const unsigned from = (low >> shift) & 0xff;
      const unsigned to = (high >> shift) & 0xff;
      for (unsigned v = from; v <= to; ++v) pattern.fields_[static_cast<std::size_t>(field)].set(v);
    }
    return pattern;
  }
  const auto fields = address_fields(text);
  if (fields.size() == 4) {
    bool good = true;
    for (std::size_t i = 0; i < 4 && good; ++i) {
      const auto values = read_field(fields[i]);
      good = values.has_value();
      if (good) pattern.fields_[i] = *values;
    }
    if (good) return pattern;
  }
  error = "not an IPv4 answer address, range (127.0.0.[2..11]) or network (127.0.0.0/24): " + log_value(text);
  return std::nullopt;
}

bool AnswerPattern::matches(std::string_view answer) const {
  // An answer that is no IPv4 address matches no pattern, not even a /0 network.
  const auto address = read_address(answer);
  if (!address) return false;
  for (int field = 0; field < 4; ++field) {
    if (!fields_[static_cast<std::size_t>(field)].test((*address >> (24 - 8 * field)) & 0xff)) return false;
  }
  return true;
}

}  // namespace kalvora::mta
