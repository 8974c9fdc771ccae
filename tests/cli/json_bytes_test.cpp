// Bytes cross JSON as the code points of the same numbers, in both
// directions; anything above U+00FF is refused.

#include "json_bytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kalvora::cli {
namespace {

std::string one_byte(int value) { return std::string(1, static_cast<char>(value)); }

// The JSON text "\u00XX": the library's own escape decoding is the oracle
// for which code point a byte must become.
Json escaped_code_point(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "\"\\u%04x\"", value);
  return Json::parse(text);
}

TEST(JsonBytes, EveryByteIsTheCodePointOfItsNumber) {
  for (int value = 0; value <= 0xFF; ++value) {
    SCOPED_TRACE(value);
    EXPECT_EQ(bytes_to_json(one_byte(value)), escaped_code_point(value));
    EXPECT_EQ(json_to_bytes(escaped_code_point(value)), one_byte(value));
  }
}

TEST(JsonBytes, AnyByteStringSurvivesWritingAndReading) {
  std::string all_bytes;
  for (int value = 0; value <= 0xFF; ++value) all_bytes += one_byte(value);
  const std::string samples[] = {all_bytes, "line one\r\nline two\r\n", "", std::string(3, '\0'),
                                 "caf\xE9 \xFF\x80\xC3\xA9"};
  for (const std::string& bytes : samples) {
    std::string written = bytes_to_json(bytes).dump();
    EXPECT_EQ(json_to_bytes(Json::parse(written)), bytes);
  }
}

TEST(JsonBytes, CrLfIsWrittenAsEscapes) {
  EXPECT_EQ(bytes_to_json("a\r\nb").dump(), R"("a\r\nb")");
}

TEST(JsonBytes, TextsBeyondOneByteCodePointsAreRefused) {
  struct Case {
    const char* what;
    std::string utf8;
  };
  const Case cases[] = {
      {"U+0100", "\xC4\x80"},
      {"euro sign U+20AC", "\xE2\x82\xAC"},
      {"U+1F600", "\xF0\x9F\x98\x80"},
      {"U+00FF then U+0100", "\xC3\xBF\xC4\x80"},
      {"lead byte at the end", "ab\xC3"},
      {"lone continuation byte", "\x80"},
      {"lead byte without continuation",
       "\xC3"
       "A"},
      {"overlong NUL", "\xC0\x80"},
      {"overlong U+007F", "\xC1\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(utf8_to_bytes(c.utf8), std::nullopt);
  }
}

TEST(JsonBytes, OnlyJsonStringsHoldBytes) {
  for (const char* text : {"12", "null", "true", "[\"a\"]", "{}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(json_to_bytes(Json::parse(text)), std::nullopt);
  }
}

}  // namespace
}  // namespace kalvora::cli
