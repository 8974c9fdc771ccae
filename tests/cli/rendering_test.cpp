// How each kind of result is shown: as plain text and as JSON.

#include <gtest/gtest.h>

#include <string>

#include "cli_core.h"

namespace kalvora::cli {
namespace {

TEST(Rendering, EachKindOfResultInPlainTextAndJson) {
  struct Case {
    const char* what;
    Result result;
    std::string plain;
    std::string json;  // compared as parsed JSON, so escapes may be used
  };
  const Case cases[] = {
      {"text", std::string("mail.example.org"), "mail.example.org\n", R"("mail.example.org")"},
      {"empty text", std::string(), "\n", R"("")"},
      {"text with bytes above 0x7F and CR LF", std::string("caf\xE9\r\n\xFF"), "caf\xE9\r\n\xFF\n",
       R"("caf\u00e9\r\n\u00ff")"},
      {"text with a NUL byte", std::string("a\0b", 3), std::string("a\0b\n", 4), R"("a\u0000b")"},
      {"true", true, "True\n", "true"},
      {"false", false, "False\n", "false"},
      {"array", StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.2"},
       "192.0.2.1\n192.0.2.2\n192.0.2.2\n", R"(["192.0.2.1", "192.0.2.2", "192.0.2.2"])"},
      {"array with one empty element", StringArray{""}, "\n", R"([""])"},
      {"empty array", StringArray{}, "", "[]"},
      {"array with bytes", StringArray{"\xE9", "\x01"}, "\xE9\n\x01\n", R"(["\u00e9", "\u0001"])"},
      {"Empty", std::monostate{}, "", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_plain(c.result), c.plain);
    EXPECT_EQ(result_to_json(c.result), Json::parse(c.json));
  }
}

// Address lists (N + 1 entries, the last repeating the N-th; [] or [""] for
// none) show each item once in plain text; other arrays show every element.
TEST(Rendering, AnAddressListShowsEachItemOnce) {
  struct Case {
    const char* what;
    StringArray list;
    std::string plain;
  };
  const Case cases[] = {
      {"two items", {"192.0.2.1", "192.0.2.2", "192.0.2.2"}, "192.0.2.1\n192.0.2.2\n"},
      {"one item", {"mx.example.com", "mx.example.com"}, "mx.example.com\n"},
      {"none, as one empty entry", {""}, ""},
      {"none, as no entries", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(render_plain(c.list, true), c.plain);
  }
  EXPECT_TRUE(find_method("get_a_records")->address_list);
  EXPECT_TRUE(find_method("get_mx_records")->address_list);
  EXPECT_TRUE(find_method("get_mxIP_records")->address_list);
  EXPECT_FALSE(find_method("return_IP_array")->address_list);
}

TEST(Rendering, CallObjectNamesMethodThenResultThenArguments) {
  Call call{find_method("is_in_range"),
            {std::string("192.0.2.1"), std::string("192.0.2.\xE9"), std::int16_t{-3}}};
  EXPECT_EQ(call_to_json(call, false).dump(),
            "{\"method\":\"is_in_range\",\"result\":false,"
            "\"args\":[\"192.0.2.1\",\"192.0.2.\xC3\xA9\",-3]}");
}

TEST(Rendering, ErrorObjectCarriesBytesAsCodePoints) {
  EXPECT_EQ(error_to_json("unknown method \"\xE9\""),
            Json::parse(R"({"error": "unknown method \"\u00e9\""})"));
}

TEST(Rendering, VariantResultsOfTheHeaderMethodsAreFlattened) {
  // return_IP_array gives a Variant; whatever it holds, the tool shows the
  // same as for a plain result of that kind.
  DNSClass dns;
  Call call{find_method("return_IP_array"), {std::string("Received: from [192.0.2.1]")}};
  Result result = perform(dns, call);
  Variant direct = DNSClass().return_IP_array("Received: from [192.0.2.1]");
  if (direct.is_empty())
    EXPECT_TRUE(std::holds_alternative<std::monostate>(result));
  else if (direct.is_string())
    EXPECT_EQ(result, Result(direct.as_string()));
  else
    EXPECT_EQ(result, Result(direct.as_array()));
}

}  // namespace
}  // namespace kalvora::cli
