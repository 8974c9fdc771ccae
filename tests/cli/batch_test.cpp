// Batch lines: which lines become calls with which arguments, what a
// malformed line gets, and what a run writes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_core.h"

namespace kalvora::cli {
namespace {

using Arguments = std::vector<Argument>;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

TEST(BatchLine, MalformedLinesAreRefusedWithTheirReason) {
  struct Case {
    std::string line;
    std::string reason_fragment;
  };
  const Case cases[] = {
      {"[", "not valid JSON"},
      {R"(["reverse_ip", "1.2.3.4")", "not valid JSON"},
      {"reverse_ip 1.2.3.4", "not valid JSON"},
      {"[\"reverse_ip\", \"\xFF\"]", "not valid JSON"},  // raw bytes are not UTF-8
      {R"(["reverse_ip", "\ud800"])", "not valid JSON"},
      {R"({"method": "reverse_ip"})", "not a JSON array"},
      {R"("reverse_ip")", "not a JSON array"},
      {"[]", "no method"},
      {R"([29, "1.2.3.4"])", "method name must be a string"},
      {R"(["Reverse_IP", "1.2.3.4"])", "unknown method \"Reverse_IP\""},
      {R"(["no_such_method"])", "unknown method"},
      {R"(["reverse_ip"])", "reverse_ip takes 1 argument(s), got 0; usage: reverse_ip ipnummer"},
      {R"(["reverse_ip", "1.2.3.4", "x"])", "got 2"},
      {R"(["GetIPAddress", "a", "b", "c"])", "takes 0 to 2 argument(s), got 3"},
      {R"(["reverse_ip", 1234])", "ipnummer must be a string"},
      {R"(["reverse_ip", null])", "ipnummer must be a string"},
      {R"(["reverse_ip", ["1.2.3.4"]])", "ipnummer must be a string"},
      {R"(["reverse_ip", "\u0100"])", "code points up to U+00FF"},
      {R"(["check_spf", "", "1.2.3.4", true, ""])", "domain must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParsedCall parsed = call_from_batch_line(c.line);
    EXPECT_FALSE(parsed.call.has_value());
    EXPECT_NE(parsed.error.find(c.reason_fragment), std::string::npos) << parsed.error;
  }
}

TEST(BatchLine, IntegerArgumentsAreWholeNumbersOrTheirTextInRange) {
  struct Case {
    std::string range;  // JSON text of the argument
    std::optional<std::int16_t> expected;
  };
  const Case cases[] = {
      {"24", 24},      {"-32768", -32768}, {"32767", 32767}, {"\"24\"", 24},
      {"\"-1\"", -1},  {"0", 0},           {"32768", {}},    {"-32769", {}},
      {"1.5", {}},     {"24.0", {}},       {"1e2", {}},      {"true", {}},
      {"null", {}},    {"\"\"", {}},       {"\" 24\"", {}},  {"\"24a\"", {}},
      {"\"+24\"", {}}, {"\"32768\"", {}},  {"[24]", {}},     {"18446744073709551615", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    ParsedCall parsed =
        call_from_batch_line(R"(["is_in_range", "192.0.2.1", "192.0.2.0", )" + c.range + "]");
    if (c.expected) {
      ASSERT_TRUE(parsed.call.has_value()) << parsed.error;
      EXPECT_EQ(parsed.call->arguments[2], Argument(*c.expected));
    } else {
      EXPECT_FALSE(parsed.call.has_value());
      EXPECT_NE(parsed.error.find("range must be a whole number"), std::string::npos);
      EXPECT_NE(parsed.error.find("is_in_range ipnumber ipmask range"), std::string::npos);
    }
  }
}

TEST(BatchLine, ArgumentsArriveAsTheirBytesAndTypes) {
  struct Case {
    std::string line;
    std::string_view method;
    Arguments arguments;
  };
  const Case cases[] = {
      {R"(["reverse_ip", "1.2.3.4"])", "reverse_ip", {std::string("1.2.3.4")}},
      {R"(["get_headermail", "From: a@b\r\n\r\n", "From"])",
       "get_headermail",
       {std::string("From: a@b\r\n\r\n"), std::string("From")}},
      {R"(["return_IP_array", "\u0000\u00e9\u00ff"])",
       "return_IP_array",
       {std::string("\0\xE9\xFF", 3)}},
      {R"(["is_in_range", "1.2.3.4", "1.2.3.0", 24])",
       "is_in_range",
       {std::string("1.2.3.4"), std::string("1.2.3.0"), std::int16_t{24}}},
      {R"(["GetIPAddress"])", "GetIPAddress", {}},
      {R"(["GetIPAddress", "mail"])", "GetIPAddress", {std::string("mail")}},
      {R"(["GetIPAddress", "mail", ""])", "GetIPAddress", {std::string("mail"), std::string()}},
      {"  [\"has_mx\", \"x\"]  \r", "has_mx", {std::string("x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParsedCall parsed = call_from_batch_line(c.line);
    ASSERT_TRUE(parsed.call.has_value()) << parsed.error;
    EXPECT_EQ(parsed.call->method->name, c.method);
    EXPECT_EQ(parsed.call->arguments, c.arguments);
  }
}

TEST(BatchLine, EveryMethodTakesItsFullArgumentList) {
  for (const MethodInfo& method : method_table()) {
    SCOPED_TRACE(method.name);
    Json line = Json::array({std::string(method.name)});
    for (const ArgumentInfo& argument : method.arguments)
      line.push_back(argument.type == ArgumentType::Integer ? Json(0) : Json(""));
    ParsedCall parsed = call_from_batch_line(line.dump());
    ASSERT_TRUE(parsed.call.has_value()) << parsed.error;
    EXPECT_EQ(parsed.call->method, &method);
  }
}

TEST(BatchLine, ArgumentsWrittenByTheMethodComeBackAsTheyStandAfterTheCall) {
  DNSClass dns;
  auto answer =
      answer_batch_line(dns, R"(["check_spf", "", "192.0.2.1", "user@example.org", "x"])");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(Json::parse(*answer)["args"], Json::parse(R"(["", "192.0.2.1", "example.org", "x"])"));

  // A host name in remotehost is replaced by what the lookup found; the
  // tool must show the variable the method wrote, whatever it holds.
  for (const char* method : {"lookup_rbl", "lookup_rwl"}) {
    SCOPED_TRACE(method);
    std::string remotehost = "mail.example.invalid";
    DNSClass direct;
    if (std::string_view(method) == "lookup_rbl")
      direct.lookup_rbl(remotehost, "list.example.invalid");
    else
      direct.lookup_rwl(remotehost, "list.example.invalid");
    DNSClass through_tool;
    auto line = answer_batch_line(
        through_tool, Json::array({method, "mail.example.invalid", "list.example.invalid"}).dump());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(json_to_bytes(Json::parse(*line)["args"][0]), remotehost);
  }
}

TEST(BatchRun, AnswersEveryLineInOrderAndGoesOnAfterMalformedOnes) {
  std::istringstream in(
      "[\"reverse_ip\", \"1.2.3.4\"]\n"
      "\n"
      "   \r\n"
      "not json\n"
      "[\"reverse_ip\"]\r\n"
      "[\"reverse_ip\", \"\\u00e9\\r\\n.2.3.4\"]\n"
      "[\"is_in_range\", \"1.2.3.4\", \"1.2.3.0\", \"24\"]");
  std::ostringstream out;
  run_batch(in, out);

  std::vector<std::string> lines = lines_of(out.str());
  ASSERT_EQ(lines.size(), 5u) << out.str();
  EXPECT_EQ(lines[0], R"({"method":"reverse_ip","result":"4.3.2.1","args":["1.2.3.4"]})");
  EXPECT_TRUE(Json::parse(lines[1]).contains("error"));
  EXPECT_TRUE(Json::parse(lines[2]).contains("error"));
  EXPECT_EQ(json_to_bytes(Json::parse(lines[3])["args"][0]), "\xE9\r\n.2.3.4");
  EXPECT_EQ(Json::parse(lines[4])["args"], Json::parse(R"(["1.2.3.4", "1.2.3.0", 24])"));
}

}  // namespace
}  // namespace kalvora::cli
