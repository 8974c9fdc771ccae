// Batch lines: which lines become calls with which arguments, what a
// malformed line gets, and what a run writes: one line per input line, with
// bounds on a line and a stop when the output fails.

#include "batch.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_core.h"
#include "input_limits.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora::cli {
namespace {

using kalvora::testing::InstalledFakePlatform;
using kalvora::testing::on_fresh_thread;

using Arguments = std::vector<Argument>;

// Splits as std::getline does: the "\n" is dropped and a last line without one still counts, so
// "a\n\n" gives {"a", ""} and "a" gives {"a"}. A missing final newline therefore doesn't show in
// the result.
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
    // Only a fragment has to occur in the reason, so the surrounding wording may change; the full
    // text is printed on a mismatch.
    EXPECT_NE(parsed.error.find(c.reason_fragment), std::string::npos) << parsed.error;
  }
}

TEST(BatchLine, IntegerArgumentsAreWholeNumbersOrTheirTextInRange) {
  struct Case {
    std::string range;  // JSON text of the argument
    // Empty means the line must be refused; otherwise it is the value the call must carry.
    std::optional<std::int16_t> expected;
  };
  // The bounds are those of a signed 16-bit integer, each tested with its neighbour outside. 24.0
  // and 1e2 are whole in value but floating-point in JSON, so they are refused.
  // 18446744073709551615 is the largest unsigned 64-bit number: narrowed without a range check it
  // would turn into -1 and pass. Text gets no leniency either: no leading space, plus sign or
  // trailing letter.
  const Case cases[] = {
      {"24", 24},      {"-32768", -32768}, {"32767", 32767}, {"\"24\"", 24},
      {"\"-1\"", -1},  {"0", 0},           {"32768", {}},    {"-32769", {}},
      {"1.5", {}},     {"24.0", {}},       {"1e2", {}},      {"true", {}},
      {"null", {}},    {"\"\"", {}},       {"\" 24\"", {}},  {"\"24a\"", {}},
      {"\"+24\"", {}}, {"\"32768\"", {}},  {"[24]", {}},     {"18446744073709551615", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // The range is spliced in as raw JSON, so 24 arrives as a number and "\"24\"" as a string.
    ParsedCall parsed =
        call_from_batch_line(R"(["is_in_range", "192.0.2.1", "192.0.2.0", )" + c.range + "]");
    if (c.expected) {
      ASSERT_TRUE(parsed.call.has_value()) << parsed.error;
      // The expected Argument is built from an int16_t, so a quoted "24" must have been converted
      // by now, not passed on as text.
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

// The lines are built from method_table() itself, so a method added there is covered without a
// change here. Integers are given as 0 and other types as "", which is enough because the line is
// parsed but the call is not run.
TEST(BatchLine, EveryMethodTakesItsFullArgumentList) {
  for (const MethodInfo& method : method_table()) {
    SCOPED_TRACE(method.name);
    Json line = Json::array({std::string(method.name)});
    for (const ArgumentInfo& argument : method.arguments)
      line.push_back(argument.type == ArgumentType::integer ? Json(0) : Json(""));
    ParsedCall parsed = call_from_batch_line(line.dump());
    ASSERT_TRUE(parsed.call.has_value()) << parsed.error;
    // Compares addresses: the parsed call must point at the table's own entry, not at a copy of
    // it.
    EXPECT_EQ(parsed.call->method, &method);
  }
}

TEST(BatchLine, ArgumentsWrittenByTheMethodComeBackAsTheyStandAfterTheCall) {
  DNSClass dns;
  BatchAnswer answer =
      answer_batch_line(dns, R"(["check_spf", "", "192.0.2.1", "user@example.org", "x"])", 1);
  EXPECT_EQ(Json::parse(answer.line)["args"],
            Json::parse(R"(["", "192.0.2.1", "example.org", "x"])"));

  // A host name in remotehost is replaced by what the lookup found; the
  // tool must show the variable the method wrote, whatever it holds.
  for (const char* method : {"lookup_rbl", "lookup_rwl"}) {
    SCOPED_TRACE(method);
    std::string remotehost = "mail.example.invalid";
    // The direct call supplies the expected value, so the test holds whatever the lookup finds.
    // The tool gets its own DNSClass, so nothing held in the first object can reach its answer.
    DNSClass direct;
    if (std::string_view(method) == "lookup_rbl")
      direct.lookup_rbl(remotehost, "list.example.invalid");
    else
      direct.lookup_rwl(remotehost, "list.example.invalid");
    DNSClass through_tool;
    BatchAnswer through = answer_batch_line(
        through_tool, Json::array({method, "mail.example.invalid", "list.example.invalid"}).dump(),
        1);
    EXPECT_EQ(json_to_bytes(Json::parse(through.line)["args"][0]), remotehost);
  }
}

struct BatchRunResult {
  std::vector<std::string> lines;
  std::string err;
  Outcome outcome;
};

BatchRunResult run_batch_on(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  // The run needs its own statement: members in the braces below are evaluated in order, so a call
  // placed there as the third would come after both streams had been read, still empty.
  Outcome outcome = run_batch(in, out, err);
  return {lines_of(out.str()), err.str(), outcome};
}

TEST(BatchRun, WritesOneLineForEveryInputLineBlankOnesIncluded) {
  BatchRunResult run = run_batch_on(
      "[\"reverse_ip\", \"1.2.3.4\"]\n"
      "\n"
      "   \r\n"
      "not json\n"
      "[\"reverse_ip\"]\r\n"
      "[\"reverse_ip\", \"\\u00e9\\r\\n.2.3.4\"]\n"
      "[\"is_in_range\", \"1.2.3.4\", \"1.2.3.0\", \"24\"]");

  // Stops the test on a wrong count, since the indexes below go up to 6. The seventh input line
  // has no "\n" and must be answered all the same.
  ASSERT_EQ(run.lines.size(), 7u) << ::testing::PrintToString(run.lines);
  // Compared as text, which also fixes the order of the keys and the absence of spaces.
  EXPECT_EQ(run.lines[0], R"({"method":"reverse_ip","result":"4.3.2.1","args":["1.2.3.4"]})");
  EXPECT_EQ(run.lines[1], "");
  EXPECT_EQ(run.lines[2], "");
  // Blank lines count towards the number: "not json" is the fourth line of input.
  EXPECT_EQ(Json::parse(run.lines[3]), Json::parse(R"({"line": 4, "error": "not valid JSON"})"));
  EXPECT_EQ(Json::parse(run.lines[4])["line"], 5);
  // The "\r\n" inside the argument stays escaped in the output; written raw, it would split this
  // answer and break the one-to-one match of lines.
  EXPECT_EQ(json_to_bytes(Json::parse(run.lines[5])["args"][0]), "\xE9\r\n.2.3.4");
  // The range was sent as the text "24" and comes back as the number the method received.
  EXPECT_EQ(Json::parse(run.lines[6])["args"], Json::parse(R"(["1.2.3.4", "1.2.3.0", 24])"));
  EXPECT_EQ(run.err,
            "kalvora: line 4: not valid JSON\n"
            "kalvora: line 5: reverse_ip takes 1 argument(s), got 0; usage: reverse_ip ipnummer\n");
  // Two refused lines decide the outcome of the whole run, although the others were answered.
  EXPECT_EQ(run.outcome, Outcome::usage);
}

// Blank lines leave the outcome alone, and empty input, with no line to answer, writes nothing and
// still counts as answered.
TEST(BatchRun, CallsThatRanAreAnsweredOutcomes) {
  EXPECT_EQ(run_batch_on("").outcome, Outcome::answered);
  EXPECT_EQ(run_batch_on("").lines, std::vector<std::string>{});
  EXPECT_EQ(run_batch_on("\n").lines, std::vector<std::string>{""});
  BatchRunResult run = run_batch_on("[\"reverse_ip\", \"1.2.3.4\"]\n\n");
  EXPECT_EQ(run.outcome, Outcome::answered);
  EXPECT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.err, "");
}

// A line without an end (a stream that never sends "\n") must not grow
// without bound: past the limit it is refused and the next line answered.
TEST(BatchRun, AnOverlongLineIsRefusedAloneAndTheRunGoesOn) {
  std::string input = "[\"reverse_ip\", \"" + std::string(max_batch_line_bytes, '1') + "\"]\n" +
                      "[\"reverse_ip\", \"1.2.3.4\"]\n";
  BatchRunResult run = run_batch_on(input);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(Json::parse(run.lines[0]),
            Json::parse(R"({"line": 1, "error": "line longer than 4194304 bytes"})"));
  EXPECT_EQ(run.lines[1], R"({"method":"reverse_ip","result":"4.3.2.1","args":["1.2.3.4"]})");
  EXPECT_EQ(run.outcome, Outcome::usage);
}

TEST(BatchRun, ALineAsLongAsTheLimitIsTaken) {
  std::string head = "[\"reverse_ip\", \"";
  std::string tail = "\"]";
  // Lands exactly on the limit: 4194304 - 16 - 2 = 4194286 filler bytes. With the test above, this
  // pins the comparison as "longer than", not "as long as".
  std::string line =
      head + std::string(max_batch_line_bytes - head.size() - tail.size(), 'x') + tail;
  BatchRunResult run = run_batch_on(line + "\n");
  ASSERT_EQ(run.lines.size(), 1u);
  // A refused line is answered with "line" and "error" only, so the presence of "method" shows
  // that this one was taken.
  EXPECT_EQ(Json::parse(run.lines[0])["method"], "reverse_ip");
}

TEST(BatchRun, ExchangeProblemsNameTheirLine) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.dns = {"", ""};
    BatchRunResult run =
        run_batch_on("[\"reverse_ip\", \"1.2.3.4\"]\n[\"get_a_records\", \"www.example.com\"]\n");
    ASSERT_EQ(run.lines.size(), 2u);
    // reverse_ip exchanges nothing with a server, so its answer has no "problems" key at all, not
    // an empty list.
    EXPECT_FALSE(Json::parse(run.lines[0]).contains("problems"));
    EXPECT_EQ(Json::parse(run.lines[1])["problems"],
              Json::parse(R"(["no IPv4 name server in the DNS configuration"])"));
    EXPECT_EQ(run.err, "kalvora: line 2: no IPv4 name server in the DNS configuration\n");
    EXPECT_EQ(run.outcome, Outcome::no_reply);
  });
}

// Takes `room` bytes, then nothing, as a disk that fills up.
class FillingBuffer : public std::streambuf {
 public:
  explicit FillingBuffer(std::size_t room) : room_(room) {}

 protected:
  // No put area is ever set, so every character written to the stream arrives here. Returning eof
  // makes the stream set its bad state, which is how the run can notice the failure.
  int_type overflow(int_type c) override {
    if (room_ == 0) return traits_type::eof();
    --room_;
    return c;
  }

 private:
  std::size_t room_;
};

TEST(BatchRun, StopsReadingWhenTheOutputFails) {
  std::string input;
  for (int i = 0; i < 1000; ++i) input += "[\"reverse_ip\", \"1.2.3.4\"]\n";
  std::istringstream in(input);
  // An answer takes 62 bytes with its newline, so three fit (186) and the fourth breaks off after
  // 14.
  FillingBuffer filling(200);
  std::ostream out(&filling);
  std::ostringstream err;
  EXPECT_EQ(run_batch(in, out, err), Outcome::failed);
  EXPECT_EQ(err.str(), "kalvora: cannot write the output\n");
  // Only the lines up to the failed one were read.
  std::string rest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An input line is 26 bytes, so the allowance of 300 covers eleven lines, well above the four
  // needed. Reading on to the end would leave a rest of 0.
  EXPECT_GT(rest.size(), input.size() - 10 * 30);
}

}  // namespace
}  // namespace kalvora::cli
