// The tool's command line: options, usage errors, what goes to standard
// output and what to standard error, the exit codes that say why an answer
// is empty, in-process on a scripted machine and through the built program.

#include "command_line.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_core.h"
#include "diagnosis.h"
#include "kalvora/version.h"
#include "support/dns_packet.h"
#include "support/fake_platform.h"
#include "support/fake_zone.h"
#include "support/fresh_thread.h"
#include "tool_run.h"

namespace kalvora::cli {
namespace {

using testing::Bytes;
using testing::FakeZone;
using testing::InstalledFakePlatform;
using testing::on_fresh_thread;

// Runs the tool on a fresh thread whose machine is `prepare`d first, so that
// the resolver discovers that machine's settings.
template <typename Prepare>
ToolRun run_on_machine(const std::vector<std::string>& args, Prepare prepare,
                       const std::string& input = "") {
  // Filled in by the lambda through a reference, so the fresh thread's work has to be finished
  // before this is returned.
  ToolRun outcome;
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    FakeZone zone;
    zone.a("www.example.com", "192.0.2.1");
    machine.responder = zone.responder();
    // Runs after the default responder is set, so a test can replace it, and before run_tool, so
    // the settings are in place when the resolver first looks for them.
    prepare(machine);
    outcome = run_tool(args, input);
  });
  return outcome;
}

// These runs get no scripted machine. A row belongs here only if it is refused before a question
// would be sent.
TEST(CommandLine, UsageErrorsExitTwoAndNameTheArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string message_fragment;
  };
  const Case cases[] = {
      {{}, "usage: kalvora [--json] [--timeout MS] [-v] METHOD ARG..."},
      {{"--json"}, "no method given"},
      {{"-v", "--timeout", "500"}, "no method given"},
      {{"--batch", "extra"}, "--batch takes no method or arguments"},
      {{"--batch", "reverse_ip", "1.2.3.4"}, "--batch takes no method"},
      {{"--frobnicate", "reverse_ip", "1.2.3.4"}, "unknown option \"--frobnicate\""},
      {{"-x", "reverse_ip", "1.2.3.4"}, "unknown option \"-x\""},
      {{"--help", "reverse_ip"}, "--help takes no other arguments"},
      {{"reverse_ip", "1.2.3.4", "--help"}, "usage: reverse_ip ipnummer"},
      {{"--version", "--json"}, "--version takes no other arguments"},
      {{"-v", "--help"}, "--help takes no other arguments"},
      {{"--timeout"}, "--timeout needs a number of milliseconds"},
      {{"--timeout", "99", "reverse_ip", "1.2.3.4"}, "from 100 to 2147483647, not \"99\""},
      {{"--timeout", "abc", "reverse_ip", "1.2.3.4"}, "not \"abc\""},
      {{"--timeout=2147483648", "reverse_ip", "1.2.3.4"}, "not \"2147483648\""},
      {{"--timeout", "-500", "reverse_ip", "1.2.3.4"}, "not \"-500\""},
      {{"no_such_method"}, "unknown method \"no_such_method\""},
      {{"reverse_ip"}, "usage: reverse_ip ipnummer"},
      {{"reverse_ip", "1.2.3.4", "4.3.2.1"}, "usage: reverse_ip ipnummer"},
      {{"--json", "check_spf", "v=spf1 -all", "192.0.2.1"},
       "usage: check_spf spfstring ipnumber domain:inout [action]"},
      {{"eval_spf", "example.com"}, "eval_spf takes 2 to 5 argument(s), got 1"},
      {{"ptr_query", "192.0.2.10"}, "unknown method \"ptr_query\" (did you mean \"PTR_Query\"?)"},
      {{"get_mx_record", "x"}, "(did you mean \"get_mx_records\"?)"},
      {{"EVAL-SPF", "x", "y"}, "(did you mean \"eval_spf\"?)"},
      {{"--message-budget", "5"}, "unknown option \"--message-budget\""},
      {{"analyze", "--message-budget"}, "--message-budget needs a number of milliseconds"},
      {{"analyze", "--message-budget", "0"}, "from 1 to 2147483647, not \"0\""},
      {{"analyze", "--message-budget=15s"}, "not \"15s\""},
      {{"GetIPAddress", "a", "b", "c"}, "usage: GetIPAddress [sHost [serrmsg:inout]]"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", "x"}, "range must be a whole number"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", "32768"}, "usage: is_in_range ipnumber ipmask"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", ""}, "range must be a whole number"},
      {{"is_in_range", "192.0.2.1", "192.0.2.0", "24 "}, "range must be a whole number"},
      {{"analyze", "--dnsbl"}, "--dnsbl needs a zone"},
      {{"analyze", "--dnsbl="}, "--dnsbl needs a zone"},
      {{"analyze", "--dnswl", ""}, "--dnswl needs a zone"},
      {{"analyze", "--default-spf"}, "--default-spf needs a record"},
      {{"analyze", "--frobnicate", "mail.eml"}, "analyze: unknown option \"--frobnicate\""},
      {{"analyze", "--json=yes"}, "analyze: unknown option \"--json=yes\""},
      {{"analyze", "--batch"}, "analyze: unknown option \"--batch\""},
      {{"analyze", "--timeout", "5"}, "not \"5\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolRun outcome = run_tool(c.args);
    EXPECT_EQ(outcome.exit_code, kExitUsage);
    // Standard output stays empty on a usage error, so a script that captures it doesn't mistake
    // the message for an answer.
    EXPECT_EQ(outcome.out, "");
    EXPECT_NE(outcome.err.find(c.message_fragment), std::string::npos) << outcome.err;
  }
}

// "False" and an empty line are answers too: the exit code says whether the call ran, not whether
// its result was positive.
TEST(CommandLine, CallsThatRanExitZeroAndPrintTheirResult) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // -32768 stands after the method, so its minus sign doesn't make it an option. In the last row
  // the byte E9 is written as U+00E9, that is C3 A9 in UTF-8, and CR LF as escapes, which keeps
  // the output valid JSON on a single line.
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
      {{"--", "reverse_ip", "192.0.2.10"}, "10.2.0.192\n"},
      {{"--json", "reverse_ip", "\xE9\r\n"},
       "{\"method\":\"reverse_ip\",\"result\":\"\",\"args\":[\"\xC3\xA9\\r\\n\"]}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolRun outcome = run_tool(c.args);
    EXPECT_EQ(outcome.exit_code, kExitSuccess) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, "");
  }
}

TEST(CommandLine, OptionsMayComeInAnyOrderAndRepeat) {
  // The time-out is given both as two words and with "=", a flag may be repeated, and "--" ends
  // the options. All four orders must give the same output.
  const std::vector<std::vector<std::string>> orders = {
      {"--json", "-v", "--timeout", "500", "reverse_ip", "192.0.2.10"},
      {"--timeout=500", "--json", "-v", "reverse_ip", "192.0.2.10"},
      {"-v", "--timeout", "500", "--json", "--json", "reverse_ip", "192.0.2.10"},
      {"--verbose", "--json", "--timeout", "500", "--", "reverse_ip", "192.0.2.10"},
  };
  for (const auto& args : orders) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The counters are the thread's: a fresh one has sent nothing before.
    ToolRun outcome;
    on_fresh_thread([&] { outcome = run_tool(args); });
    EXPECT_EQ(outcome.exit_code, kExitSuccess) << outcome.err;
    EXPECT_EQ(outcome.out,
              "{\"method\":\"reverse_ip\",\"result\":\"10.2.0.192\",\"args\":[\"192.0.2.10\"]}\n");
    // reverse_ip works on its text alone, so the -v summary has to appear with a count of zero.
    EXPECT_NE(outcome.err.find("0 datagrams sent"), std::string::npos) << outcome.err;
  }
}

TEST(CommandLine, HelpDescribesEveryMethodTheEnvironmentAndTheExitCodes) {
  ToolRun outcome = run_tool({"--help"});
  EXPECT_EQ(outcome.exit_code, kExitSuccess);
  EXPECT_EQ(outcome.err, "");
  for (const MethodInfo& method : method_table()) {
    SCOPED_TRACE(method.name);
    EXPECT_FALSE(method.description.empty());
    // The newline in front ties the signature to the start of a line, so a mention of it within a
    // sentence doesn't count. The description must follow on the next line, indented by four
    // spaces.
    EXPECT_NE(outcome.out.find(std::string("\n") + signature(method) + "\n    " +
                               std::string(method.description) + "\n"),
              std::string::npos);
  }
  // Several fragments contain a "\n" in mid-sentence and so fix where the help text wraps.
  // Rewrapping that text means changing them as well.
  for (std::string_view line :
       {"\ncheck_spf spfstring ipnumber domain:inout [action]\n",
        "\neval_spf domain ipnumber [default_spf [alt_spf [action]]]\n",
        "action is handed through and\nnever used",
        "\"From:\", \"Sender:\",\n\"Return-Path:\", \"from:\", \"sender:\", \"return-path:\"",
        "the first address of the whole header stands in", "--message-budget MS",
        "\"not evaluated: no sender\"", "as an mbox\nfile",
        "\nGetIPAddress [sHost [serrmsg:inout]]\n", "\nis_in_range ipnumber ipmask range:integer\n",
        "KALVORA_RESOLV_CONF", "KALVORA_SETTINGS_DIR", "/etc/resolv.conf", "/etc/kalvora/ROOT.conf",
        "\"DNSTimeout\"", "proxy.ini", "bare LF become CR LF", "--dnsbl ZONE", "--dnswl ZONE",
        "--default-spf REC", "--alt-cid REC", "  0  every question was answered",
        "  9  a question got no reply", "  2  a usage error", "  1  any other error"}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(run_tool({"-h"}).out, outcome.out);
}

TEST(CommandLine, VersionNamesTheLibraryVersion) {
  ToolRun outcome = run_tool({"--version"});
  EXPECT_EQ(outcome.exit_code, kExitSuccess);
  // The expected text is joined from neighbouring literals, so KALVORA_VERSION_STRING has to be a
  // string literal, not a variable.
  EXPECT_EQ(outcome.out, "kalvora " KALVORA_VERSION_STRING "\n");
}

// What the counters saw decides the exit code and the message; the printed
// result is the method's empty answer either way.
TEST(CommandLine, SaysWhyAnAnswerIsEmptyAndExitsLikeDig) {
  struct Case {
    const char* what;
    std::function<void(testing::FakePlatform&)> prepare;
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err_fragment;  // "" for an empty standard error
  };
  // Accepts the query and delivers nothing, so the wait for an answer can only end by time-out.
  auto silence = [](testing::FakePlatform& machine) {
    machine.responder = [](const Bytes&) { return std::vector<testing::Delivery>{}; };
  };
  // Rows for an answer without data, no reply and a server failure all print a bare newline; just
  // the exit code and standard error tell them apart. The first row shows the shape of the comma
  // list: one address in the zone, printed twice.
  const Case cases[] = {
      {"an answer",
       [](testing::FakePlatform&) {},
       {"get_rr_a_comma", "www.example.com"},
       kExitSuccess,
       "192.0.2.1,192.0.2.1\n",
       ""},
      {"no data is an answer",
       [](testing::FakePlatform&) {},
       {"get_rr_a_comma", "no.example.com"},
       kExitSuccess,
       "\n",
       ""},
      {"no reply",
       silence,
       {"get_rr_a_comma", "www.example.com"},
       kExitNoReply,
       "\n",
       "kalvora: no reply from 127.0.0.1 within 10000 ms\n"},
      {"no reply within the time-out of the run",
       silence,
       {"--timeout", "250", "PTR_Query", "192.0.2.10"},
       kExitNoReply,
       "\n",
       "no reply from 127.0.0.1 within 250 ms"},
      {"no name server",
       [](testing::FakePlatform& machine) {
         // The first value is empty, which leaves no name server to ask; the second being set
         // doesn't change that.
         machine.dns = {"", "corp.example.com"};
       },
       {"get_a_records", "www.example.com"},
       kExitNoReply,
       "",
       "kalvora: no IPv4 name server in the DNS configuration\n"},
      {"a server failure",
       [](testing::FakePlatform& machine) {
         machine.responder = testing::answer_each_query([](const Bytes& query) {
           Bytes answer = testing::PacketBuilder::answering(query).build();
           // The low four bits of the fourth header byte are the DNS response code, and 2 means
           // server failure. The OR gives exactly 2 as long as the packet was built with code 0.
           answer[3] |= 2;  // SERVFAIL
           return answer;
         });
       },
       {"MX_Query", "example.com"},
       kExitFailure,
       "\n",
       "127.0.0.1 could not answer (server failure"},
      {"problems of a JSON call",
       silence,
       {"--json", "get_a_records", "www.example.com"},
       kExitNoReply,
       "{\"method\":\"get_a_records\",\"result\":[],\"args\":[\"www.example.com\"],"
       "\"problems\":[\"no reply from 127.0.0.1 within 10000 ms\"]}\n",
       "no reply from 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun outcome = run_on_machine(c.args, c.prepare);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
    // find("") succeeds on any text, so an empty fragment would check nothing. It is taken instead
    // to mean that standard error must be empty.
    if (std::string(c.err_fragment).empty())
      EXPECT_EQ(outcome.err, "");
    else
      EXPECT_NE(outcome.err.find(c.err_fragment), std::string::npos) << outcome.err;
  }
}

TEST(CommandLine, VerboseCountsTheRunsExchanges) {
  ToolRun outcome =
      run_on_machine({"-v", "get_a_records", "www.example.com"}, [](testing::FakePlatform&) {});
  EXPECT_EQ(outcome.exit_code, kExitSuccess);
  // One question and one accepted answer, with singular and plural forms as the numbers need them.
  // The fragment stops after a comma, so what follows in the summary isn't fixed here.
  EXPECT_NE(outcome.err.find("kalvora: 1 datagram sent, 1 answer accepted, 0 stray datagrams "
                             "dropped, 0 time-outs, 0 server failures, 0 questions without a "
                             "name server, "),
            std::string::npos)
      << outcome.err;
}

// -v names the server asked and where the time-out came from; a
// "DNSTimeout" that is no number is reported on standard error, with or
// without -v, unless --timeout stands in its place.
TEST(CommandLine, VerboseNamesTheServerAndTheSourceOfTheTimeOut) {
  // `setting` is the text of "DNSTimeout", or nullopt to leave it unset. `warned` says whether the
  // complaint about "abc" must appear.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> setting;
    std::string fragment;
    bool warned;
  };
  const std::string server = "kalvora: server asked: 127.0.0.1";
  // The second row has both sources, and 700 from the command line wins over 2500 from the
  // settings. In the last row the empty fragment matches anything, so that row rests on `warned`
  // being false.
  const Case cases[] = {
      {"the default", {"-v", "get_a_records", "www.example.com"}, std::nullopt,
       "; time-out 10000 ms from the default\n", false},
      {"the command line", {"-v", "--timeout", "700", "get_a_records", "www.example.com"},
       "2500", "; time-out 700 ms from --timeout\n", false},
      {"the settings file", {"-v", "get_a_records", "www.example.com"}, "2500",
       "; time-out 2500 ms from \"DNSTimeout\" in ", false},
      {"an unreadable setting", {"get_a_records", "www.example.com"}, "abc",
       "kalvora: the setting \"DNSTimeout\" in ", true},
      {"an unreadable setting under --timeout", {"--timeout", "700", "get_a_records", "x.example"},
       "abc", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolRun outcome = run_on_machine(c.args, [&](testing::FakePlatform& machine) {
      if (c.setting) machine.settings["Veltrane/DNSTimeout"] = *c.setting;
    });
    EXPECT_NE(outcome.err.find(c.fragment), std::string::npos) << outcome.err;
    if (c.args.front() == "-v") {
      // Position 0, not merely found: with -v the server line has to be the first thing on
      // standard error.
      EXPECT_EQ(outcome.err.find(server), 0u) << outcome.err;
    }
    // Comparing the search result with `warned` checks both directions, so a warning that shows up
    // in a row without one fails as well.
    EXPECT_EQ(outcome.err.find("reads \"abc\", which is no whole number of milliseconds; the DNS "
                               "time-out is 10000 ms\n") != std::string::npos,
              c.warned)
        << outcome.err;
  }
}

// Text mode shows each item of an address list once, so that `wc -l` and
// shell loops see what was found; --json keeps the list's own shape.
TEST(CommandLine, TextModeShowsEachListItemOnce) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // For two records the JSON list has three items, the last one repeated, and text mode prints
  // two. A name without addresses prints nothing at all, so that `wc -l` gives 0. The
  // return_IP_array row shows that equal neighbours can't simply be dropped for each method.
  const Case cases[] = {
      {{"get_a_records", "two.example.com"}, "192.0.2.1\n192.0.2.2\n"},
      {{"get_a_records", "www.example.com"}, "192.0.2.1\n"},
      {{"get_a_records", "none.example.com"}, ""},
      {{"get_mx_records", "example.com"}, "mx1.example.com\nmx2.example.com\n"},
      {{"--json", "get_a_records", "two.example.com"},
       "{\"method\":\"get_a_records\",\"result\":[\"192.0.2.1\",\"192.0.2.2\",\"192.0.2.2\"],"
       "\"args\":[\"two.example.com\"]}\n"},
      // Header arrays have no repeated last entry: both addresses stay.
      {{"return_IP_array", "Received: [192.0.2.1] [192.0.2.1]\r\n\r\n"},
       "192.0.2.1\n192.0.2.1\n"},
  };
  // Shared by the rows and declared outside the loop, because the lambda below refers to it while
  // a run goes on. Its responder takes the place of the one that run_on_machine sets up.
  FakeZone zone;
  zone.a("www.example.com", "192.0.2.1");
  zone.a("two.example.com", "192.0.2.1");
  zone.a("two.example.com", "192.0.2.2");
  zone.mx("example.com", 10, "mx1.example.com");
  zone.mx("example.com", 20, "mx2.example.com");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolRun outcome = run_on_machine(
        c.args, [&](testing::FakePlatform& machine) { machine.responder = zone.responder(); });
    EXPECT_EQ(outcome.out, c.out) << outcome.err;
  }
}

// The policies and the action at the end of an evaluation may be left out.
TEST(CommandLine, TrailingPoliciesAndActionDefaultToEmptyText) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--json", "eval_spf", "", "192.0.2.1"},
       "{\"method\":\"eval_spf\",\"result\":true,\"args\":[\"\",\"192.0.2.1\",\"\",\"\",\"\"]}\n"},
      {{"eval_spf", "", "192.0.2.1", "v=spf1 -all"}, "True\n"},
      {{"check_spf", "v=spf1 ip4:192.0.2.0/24 -all", "192.0.2.7", "example.com"}, "True\n"},
      {{"check_cid", "", "192.0.2.7", "example.com"}, "False\n"},
      {{"eval_cid", "", "192.0.2.1"}, "True\n"},
      {{"eval_header_for_spf", "From: a@b.example\r\n\r\n"}, "True\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolRun outcome = run_tool(c.args);
    EXPECT_EQ(outcome.exit_code, kExitSuccess) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
  }
}

// A stream that takes nothing, as a full disk or a closed pipe does.
class RefusingBuffer : public std::streambuf {
 protected:
  // Without a put area the first character already comes here, and eof turns the stream bad. sync
  // stays the inherited one, which reports success, so the error has to be noticed from the write
  // and not from the flush.
  int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(CommandLine, OutputThatCannotBeWrittenIsAnError) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"reverse_ip", "192.0.2.10"}, {"--help"}, {"--version"}, {"--batch"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    RefusingBuffer refusing;
    std::ostream out(&refusing);
    // Read by the --batch row alone; the other rows take nothing from standard input.
    std::istringstream in("[\"reverse_ip\", \"192.0.2.10\"]\n");
    std::ostringstream err;
    EXPECT_EQ(run_command_line(args, in, out, err), kExitFailure);
    // The fragment ends before the system's reason, since RefusingBuffer leaves errno as it was.
    EXPECT_NE(err.str().find("kalvora: cannot write the output"), std::string::npos) << err.str();
  }
}

// The program itself: its main hands the command line, standard input and
// the exit code through unchanged. It is given a resolver file without
// servers, so it sends nothing.
class Program : public ::testing::Test {
 protected:
  // Inside single quotes the shell treats nothing as special except the quote itself. Each one is
  // written as close, escaped quote, reopen: a'b becomes 'a'\''b'.
  static std::string quoted(const std::string& arg) {
    std::string text = "'";
    for (char c : arg) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
  }

  // A file of its own for each run, as the tests run in parallel; removed
  // when the run is over.
  class TemporaryFile {
   public:
    explicit TemporaryFile(const std::string& contents) {
      path_ = ::testing::TempDir() + "kalvora_cli_XXXXXX";
      // mkstemp replaces the six X in place, so it needs the string's own writable buffer, and
      // path_ holds the real name afterwards. It creates the file too, which keeps parallel runs
      // from picking the same name.
      int descriptor = mkstemp(path_.data());
      EXPECT_GE(descriptor, 0);
      // Just the name is needed from here on; the contents go through a stream of their own, in
      // binary mode so that the bytes stay as given.
      if (descriptor >= 0) close(descriptor);
      std::ofstream(path_, std::ios::binary) << contents;
    }
    ~TemporaryFile() { std::remove(path_.c_str()); }
    // The destructor removes the file, so a copy would delete it while the other object still uses
    // its path.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
  };

  // Runs the built program through bash and returns its output, messages and exit code. `redirect`
  // is shell text added unquoted at the end, so it may hold redirections, a pipe or further
  // commands; being last, it also overrides the input file given before it.
  ToolRun run_program(const std::vector<std::string>& args, const std::string& input = "",
                      const std::string& redirect = "") {
    std::string command = quoted(KALVORA_CLI_PATH);
    for (const std::string& arg : args) command.append(" ").append(quoted(arg));
    // Both files must last until the function ends: the program reads one, and the other is read
    // back after it has finished.
    TemporaryFile input_file(input);
    TemporaryFile err_file("");
    const std::string& err_path = err_file.path();
    command.append(" <").append(quoted(input_file.path())).append(" 2>&3").append(redirect);
    // Standard error goes to its own file through descriptor 3; bash, for
    // the exit status of a pipeline's first command.
    command = "exec 3>" + quoted(err_path) + "; " + command;
    // Inside the lab as outside it, the program finds no name server.
    command = "export KALVORA_RESOLV_CONF=" +
              quoted(KALVORA_TEST_DATA_DIR "/../lab/no-servers.resolv.conf") + "; " + command;
    // Quoted a second time because popen starts a shell of its own. That shell strips this outer
    // layer and hands bash the command with its inner quotes intact.
    command = "/bin/bash -c " + quoted(command);
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {-1, "", ""};
    std::string out;
    char buffer[4096];
    // Output is read up to its end before pclose, or a program that fills the pipe would wait for
    // a reader while the test waits for the program. Appending by count keeps NUL bytes.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    int status = pclose(pipe);
    // Opened only after pclose, when the shell has ended and the messages have been written.
    std::ifstream err_stream(err_path, std::ios::binary);
    std::string err((std::istreambuf_iterator<char>(err_stream)), std::istreambuf_iterator<char>());
    // The status is that of the shell. -1 stands for a shell that didn't exit normally, which
    // matches none of the expected codes.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, err};
  }
};

// The exit codes are plain numbers here, unlike in the in-process tests, because these are the
// values that shell scripts see. Renumbering the constants has to fail this test.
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
      {{"get_a_records", "www.example.com"}, 9, ""},
      {{"--version"}, 0, "kalvora " KALVORA_VERSION_STRING "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ToolRun outcome = run_program(c.args);
    EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
  }
  // Just the exit code is checked; the text of the help is covered by the in-process test.
  EXPECT_EQ(run_program({"--help"}).exit_code, 0);
}

TEST_F(Program, AFullDiskIsAnError) {
  // Writes to /dev/full fail with ENOSPC on Linux. So short an output may stay in a buffer until
  // it is flushed, so the program has to notice a failure that comes as late as that.
  ToolRun outcome = run_program({"reverse_ip", "192.0.2.10"}, "", " >/dev/full");
  EXPECT_EQ(outcome.exit_code, kExitFailure);
  EXPECT_NE(outcome.err.find("cannot write the output: No space left on device"), std::string::npos)
      << outcome.err;
}

// A reader that goes away (| head): the tool stops at once and ends as grep
// does there, by SIGPIPE (141 in the shell), saying nothing, and does not go
// on reading its input.
TEST_F(Program, AClosedPipeEndsTheRunQuietlyAsGrepDoes) {
  std::string lines;
  // The answers come to about 1.3 MB, far more than a pipe holds, so the program is certain to
  // meet the closed pipe before its input runs out.
  for (int i = 0; i < 20000; ++i) lines += "[\"reverse_ip\", \"192.0.2.10\"]\n";
  // head leaves after ten bytes. PIPESTATUS[0] is the status of the program; without it the shell
  // would return that of head, which is 0.
  ToolRun outcome =
      run_program({"--batch"}, lines, " | head -c 10 >/dev/null; exit ${PIPESTATUS[0]}");
  EXPECT_EQ(outcome.exit_code, kExitOutputClosed) << outcome.err;
  EXPECT_EQ(outcome.err, "");
}

// In-process: a write that fails with EPIPE ends the run with the closed
// pipe's status and no message; any other failure stays an error.
class FailingBuffer : public std::streambuf {
 public:
  explicit FailingBuffer(int error_number) : error_number_(error_number) {}

 protected:
  // Sets errno right before failing, as a failed write to a descriptor does, so that the caller
  // can tell a closed pipe from a full disk.
  int_type overflow(int_type) override {
    errno = error_number_;
    return traits_type::eof();
  }
  // Flushing fails in the same way, so a caller that looks at the stream only after a flush gets
  // the same reason.
  int sync() override {
    errno = error_number_;
    return -1;
  }

 private:
  int error_number_;
};

TEST(CommandLine, AClosedPipeIsQuietAndAFullDiskIsAnError) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"reverse_ip", "192.0.2.10"}, {"--help"}, {"--batch"}, {"analyze", "-"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // The same commands run with both errors, so the difference in exit code and message can come
    // only from errno.
    for (int error_number : {EPIPE, ENOSPC}) {
      FailingBuffer failing(error_number);
      std::ostream out(&failing);
      // analyze with "-" reads a mail message from standard input and --batch reads call lines, so
      // the input has to suit the command.
      std::istringstream in(args.front() == "analyze" ? "From: a@b.example\n\n"
                                                      : "[\"reverse_ip\", \"192.0.2.10\"]\n");
      std::ostringstream err;
      int code = 0;
      on_fresh_thread([&] {
        InstalledFakePlatform machine;
        // No name server, so analyze gets no DNS answers. The exit code expected below is that of
        // the failed write, whatever the lookups came to.
        machine.dns = {"", ""};
        code = run_command_line(args, in, out, err);
      });
      if (error_number == EPIPE) {
        EXPECT_EQ(code, kExitOutputClosed);
        // Only the complaint about writing is ruled out; other messages may still stand on
        // standard error.
        EXPECT_EQ(err.str().find("cannot write"), std::string::npos) << err.str();
      } else {
        EXPECT_EQ(code, kExitFailure);
        EXPECT_NE(err.str().find("cannot write the output: No space left on device"),
                  std::string::npos)
            << err.str();
      }
    }
  }
}

// Started with standard output (and input) closed, the program writes into
// /dev/null, not into a closed descriptor or whatever took its number.
TEST_F(Program, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"reverse_ip", "192.0.2.10"}, {"--batch"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    // These redirections come after the input file in the command, so "<&-" closes the input that
    // was just opened. With /dev/null in its place, --batch reads no line at all and ends with
    // success.
    ToolRun outcome = run_program(args, "", " >&- <&-");
    EXPECT_EQ(outcome.exit_code, kExitSuccess) << outcome.err;
    EXPECT_EQ(outcome.err, "");
  }
}

TEST_F(Program, BatchCarriesEveryByteThroughStandardInputAndOutput) {
  std::string all_bytes;
  // The counter is an int: an unsigned char could never exceed 0xFF, and the loop wouldn't end.
  for (int value = 0; value <= 0xFF; ++value) all_bytes += static_cast<char>(value);
  std::string line = Json::array({"get_headermail", bytes_to_json(all_bytes), "From"}).dump();
  // Four input lines: the call, a blank one, a lone "[" that isn't valid JSON, and the same call
  // again.
  ToolRun outcome = run_program({"--batch"}, line + "\n\n" + "[\n" + line + "\n");

  std::vector<std::string> lines;
  std::istringstream stream(outcome.out);
  for (std::string answer; std::getline(stream, answer);) lines.push_back(answer);
  EXPECT_EQ(outcome.exit_code, kExitUsage);  // the third line is no call
  ASSERT_EQ(lines.size(), 4u) << outcome.out;
  // The bytes travel as JSON text in both directions, so all 256 values, NUL and line ends
  // included, have to come back unchanged.
  EXPECT_EQ(json_to_bytes(Json::parse(lines[0])["args"][0]), all_bytes);
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(Json::parse(lines[2])["line"], 3);
  // The same call gives the same answer after a refused line, so the error leaves nothing behind.
  EXPECT_EQ(lines[3], lines[0]);
  EXPECT_NE(outcome.err.find("kalvora: line 3: not valid JSON"), std::string::npos) << outcome.err;
}

}  // namespace
}  // namespace kalvora::cli
