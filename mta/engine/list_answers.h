#pragma once
// The answers of a DNS list that count as listed, written as Postfix's
// postscreen writes them: an address ("127.0.0.2"), an address with a
// range or a list in any of its four fields ("127.0.0.[2..11]",
// "127.0.0.[2;4;9..11]"), or a network ("127.0.0.0/24"). Any other answer,
// such as a list operator's 127.255.255.x error answers, does not count.

#include <array>
#include <bitset>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::mta {

/// One written answer pattern: the values each of the four fields of an
/// answer may take.
class AnswerPattern {
 public:
  /// Reads a pattern; nothing, with `error` saying why, when it is none.
  static std::optional<AnswerPattern> parse(std::string_view text, std::string& error);

  /// Whether the dotted-quad `answer` matches; an answer that is no dotted
  /// quad never does.
  bool matches(std::string_view answer) const;

  /// The pattern as written.
  const std::string& text() const { return text_; }

  friend bool operator==(const AnswerPattern& a, const AnswerPattern& b) { return a.text_ == b.text_; }

 private:
  std::array<std::bitset<256>, 4> fields_;
  std::string text_;
};

}  // namespace kalvora::mta
