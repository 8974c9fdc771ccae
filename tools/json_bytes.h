#pragma once
// Texts of the component are byte strings. In JSON each byte travels as the
// code point of the same number (U+0000 to U+00FF), so that any byte string,
// CR LF and bytes of 0x80 and above included, crosses unchanged in both
// directions although the JSON library itself speaks UTF-8.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kalvora::cli {

// The JSON type of the tool; it keeps keys in the order written.
using Json = nlohmann::ordered_json;

/// Each byte becomes the UTF-8 encoding of the code point of the same number.
std::string bytes_to_utf8(std::string_view bytes);

/// The reverse of bytes_to_utf8; nothing when the text is not UTF-8 or holds
/// a code point above U+00FF.
std::optional<std::string> utf8_to_bytes(std::string_view utf8);

/// A JSON string holding the bytes as code points.
Json bytes_to_json(std::string_view bytes);

/// The bytes of a JSON string; nothing when the value is not a string or
/// holds a code point above U+00FF.
std::optional<std::string> json_to_bytes(const Json& value);

}  // namespace kalvora::cli
