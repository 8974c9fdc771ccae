#pragma once
// The boundary types of the component: text, arrays of text and the
// Variant that the header methods return.

#include <string>
#include <variant>
#include <vector>

namespace kalvora {

/// A zero-based array of texts; every byte of a text is one character.
using StringArray = std::vector<std::string>;

/// A value that holds nothing (Empty), one text or an array of texts.
class Variant {
 public:
  /// An Empty value.
  Variant() = default;
  /// A value holding one text.
  explicit Variant(std::string text) : value_(std::move(text)) {}
  /// A value holding an array of texts.
  explicit Variant(StringArray array) : value_(std::move(array)) {}

  bool is_empty() const { return std::holds_alternative<std::monostate>(value_); }
  bool is_string() const { return std::holds_alternative<std::string>(value_); }
  bool is_array() const { return std::holds_alternative<StringArray>(value_); }

  /// The text held; only valid when is_string().
  const std::string& as_string() const { return std::get<std::string>(value_); }
  /// The array held; only valid when is_array().
  const StringArray& as_array() const { return std::get<StringArray>(value_); }

  friend bool operator==(const Variant&, const Variant&) = default;

 private:
  std::variant<std::monostate, std::string, StringArray> value_;
};

}  // namespace kalvora
