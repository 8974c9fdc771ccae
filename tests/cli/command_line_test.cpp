// The tool's command line: exit codes, what goes to standard output and
// what to standard error, in-process and through the built program.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_core.h"

namespace kalvora::cli {
namespace {

struct Outcome {
  int exit_code;
  std::string out;
  std::string err;
};

Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  int code = run_command_line(args, in, out, err);
  return {code, out.str(), err.str()};
}

TEST(CommandLine, UsageErrorsExitTwoAndNameTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message_fragment;
  };
  const Case cases[] = {
      {{}, "usage: kalvora [--json] METHOD ARG..."},
      {{"--json"}, "no method given"},
      {{"--batch", "extra"}, "--batch takes no arguments"},
      {{"--verbose", "reverse_ip", "1.2.3.4"}, "unknown option \"--verbose\""},
      {{"--json", "--json", "reverse_ip", "1.2.3.4"}, "unknown option"},
      {{"no_such_method"}, "unknown method \"no_such_method\""},
      {{"reverse_ip"}, "usage: reverse_ip ipnummer"},
      {{"reverse_ip", "1.2.3.4", "4.3.2.1"}, "usage: reverse_ip ipnummer"},
      {{"--json", "check_spf", "v=spf1 -all", "192.0.2.1"},
       "usage: check_spf spfstring ipnumber domain:inout action"},
      {{"GetIPAddress", "a", "b", "c"}, "usage: GetIPAddress [sHost [serrmsg:inout]]"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", "x"}, "range must be a whole number"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", "32768"}, "usage: is_in_range ipnumber ipmask"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", ""}, "range must be a whole number"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", "24 "}, "range must be a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.exit_code, kExitUsage);
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.message_fragment), std::string::npos) << outcome.err;
  }
}

TEST(CommandLine, CallsThatRanExitZeroAndPrintTheirResult) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"reverse_ip", "192.0.2.10"}, "10.2.0.192\n"},
      {{"reverse_ip", "not an address"}, "\n"},
      {{"has_mx", ""}, "False\n"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", "-32768"}, "False\n"},
      {{"--json", "reverse_ip", "192.0.2.10"},
       "{\"method\":\"reverse_ip\",\"result\":\"10.2.0.192\",\"args\":[\"192.0.2.10\"]}\n"},
      {{"--json", "check_spf", "", "192.0.2.1", "user@example.org", ""},
       "{\"method\":\"check_spf\",\"result\":false,"
       "\"args\":[\"\",\"192.0.2.1\",\"example.org\",\"\"]}\n"},
      {{"--json", "lookup_rbl", "", "list.example.invalid"},
       "{\"method\":\"lookup_rbl\",\"result\":\"\",\"args\":[\"\",\"list.example.invalid\"]}\n"},
      // Arguments after the method are never options.
      {{"--json", "reverse_ip", "--json"},
       "{\"method\":\"reverse_ip\",\"result\":\"\",\"args\":[\"--json\"]}\n"},
      {{"--json", "reverse_ip", "\xE9\r\n"},
       "{\"method\":\"reverse_ip\",\"result\":\"\",\"args\":[\"\xC3\xA9\\r\\n\"]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome outcome = run(c.args);
    EXPECT_EQ(outcome.exit_code, kExitSuccess) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(CommandLine, HelpListsEveryMethodWithItsArgumentsOnItsOwnLine) {
  Outcome outcome = run({"--help"});
  EXPECT_EQ(outcome.exit_code, kExitSuccess);
  for (std::string_view line :
       {"get_a_records adomain\n", "PTR_Query ms_IP\n",
        "check_spf spfstring ipnumber domain:inout action\n",
        "lookup_rwl remotehost:inout rdbserver\n", "GetIPAddress [sHost [serrmsg:inout]]\n",
        "is_in_range ipnumber ipmask range:integer\n", "get_headerdomain headerblock ValueName\n",
        "reverse_ip ipnummer\n"}) {
    EXPECT_NE(outcome.out.find("\n" + std::string(line)), std::string::npos) << line;
  }
  for (const MethodInfo& method : method_table())
    EXPECT_NE(outcome.out.find("\n" + signature(method) + "\n"), std::string::npos);
}

TEST(CommandLine, BatchReadsStandardInputAndExitsZero) {
  Outcome outcome = run({"--batch"}, "[\"reverse_ip\", \"1.2.3.4\"]\n[\"nope\"]\n");
  EXPECT_EQ(outcome.exit_code, kExitSuccess);
  EXPECT_EQ(outcome.out,
            "{\"method\":\"reverse_ip\",\"result\":\"4.3.2.1\",\"args\":[\"1.2.3.4\"]}\n"
            "{\"error\":\"unknown method \\\"nope\\\"; kalvora --help lists the methods\"}\n");
}

TEST(MethodTable, HoldsTheTwentyNineMethodsOfDNSClassOnce) {
  auto table = method_table();
  EXPECT_EQ(table.size(), 29u);
  for (const MethodInfo& method : table) EXPECT_EQ(find_method(method.name), &method);
  EXPECT_EQ(table.front().name, "get_a_records");
  EXPECT_EQ(table.back().name, "reverse_ip");
}

// The program itself: its main hands the command line, standard input and
// the exit code through unchanged. The test main's resolver settings reach
// the child through the environment, so it sends nothing either.
class Program : public testing::Test {
 protected:
  static std::string quoted(const std::string& arg) {
    std::string text = "'";
    for (char c : arg) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
  }

  Outcome run_program(const std::vector<std::string>& args, const std::string& input = "") {
    // Each run its own input file: under ctest -j the tests run at once.
    std::string input_path = testing::TempDir() + "kalvora_cli_input_XXXXXX";
    int descriptor = mkstemp(input_path.data());
    EXPECT_GE(descriptor, 0);
    if (descriptor < 0) return {-1, "", ""};
    close(descriptor);
    std::ofstream(input_path, std::ios::binary) << input;
    std::string command = quoted(KALVORA_CLI_PATH);
    for (const std::string& arg : args) command += " " + quoted(arg);
    command += " <" + quoted(input_path) + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {-1, "", ""};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    int status = pclose(pipe);
    std::remove(input_path.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, ""};
  }
};

TEST_F(Program, ExitCodesAndOutput) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
  };
  const Case cases[] = {
      {{"reverse_ip", "192.0.2.10"}, 0, "10.2.0.192\n"},
      {{"reverse_ip"}, 2, ""},
      {{"no_such_method", "x"}, 2, ""},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", "x"}, 2, ""},
      {{}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome outcome = run_program(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code);
    EXPECT_EQ(outcome.out, c.out);
  }
  EXPECT_EQ(run_program({"--help"}).exit_code, 0);
}

TEST_F(Program, BatchCarriesEveryByteThroughStandardInputAndOutput) {
  std::string all_bytes;
  for (int value = 0; value <= 0xFF; ++value) all_bytes += static_cast<char>(value);
  std::string line = Json::array({"get_headermail", bytes_to_json(all_bytes), "From"}).dump();
  Outcome outcome = run_program({"--batch"}, line + "\n\n" + "[\n" + line + "\n");

  std::vector<std::string> lines;
  std::istringstream stream(outcome.out);
  for (std::string answer; std::getline(stream, answer);) lines.push_back(answer);
  EXPECT_EQ(outcome.exit_code, 0);
  ASSERT_EQ(lines.size(), 3u) << outcome.out;
  EXPECT_EQ(json_to_bytes(Json::parse(lines[0])["args"][0]), all_bytes);
  EXPECT_TRUE(Json::parse(lines[1]).contains("error"));
  EXPECT_EQ(lines[2], lines[0]);
}

}  // namespace
}  // namespace kalvora::cli
