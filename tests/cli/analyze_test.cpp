// kalvora analyze: the report in both forms, what a run does with inputs that
// cannot be read, and the options as the command line hands them over.

#include "analyze.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "input_limits.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"
#include "tool_run.h"

namespace kalvora::cli {
namespace {

using kalvora::testing::InstalledFakePlatform;
using kalvora::testing::on_fresh_thread;

const std::string messages = std::string(KALVORA_TEST_DATA_DIR) + "/messages/";

MessageReport full_report() {
  MessageReport report;
  report.source = "inbox/1.eml";
  report.sender = "alice@pass.example";
  report.sender_domain = "pass.example";
  report.first_ip = "192.0.2.25";
  report.reverse_name = "mail.pass.example";
  report.spf_record = "v=spf1 ip4:192.0.2.0/24 -all";
  report.spf = true;
  report.cid_record = "";
  report.caller_id = true;
  report.has_mx = true;
  report.best_mx = "mx.pass.example";
  report.block_lists = {{"bl.example", "127.0.0.2"}, {"other.example", ""}};
  report.allow_lists = {{"wl.example", ""}};
  return report;
}

TEST(AnalyzeReport, ShowsOneFindingPerLine) {
  EXPECT_EQ(render_report(full_report()),
            "inbox/1.eml\n"
            "  sender            alice@pass.example\n"
            "  sender domain     pass.example\n"
            "  first address     192.0.2.25\n"
            "  reverse name      mail.pass.example\n"
            "  SPF record        v=spf1 ip4:192.0.2.0/24 -all\n"
            "  SPF               accept\n"
            "  Caller-ID record  (none)\n"
            "  Caller-ID         accept\n"
            "  mail exchangers   yes\n"
            "  best exchanger    mx.pass.example\n"
            "  block list        bl.example: listed (127.0.0.2)\n"
            "  block list        other.example: not listed\n"
            "  allow list        wl.example: not listed\n");
}

TEST(AnalyzeReport, SaysWhatWasNotFound) {
  MessageReport report;
  report.source = "-";
  report.block_lists = {{"bl.example", ""}};
  std::string text = render_report(report);
  for (const char* line :
       {"  sender            (none found)\n",
        "  first address     (none outside the private ranges)\n", "  SPF               reject\n",
        "  block list        bl.example: not asked (no outside address)\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // Nothing to ask about a sender domain or an address that is not there.
  EXPECT_EQ(text.find("mail exchangers"), std::string::npos);
  EXPECT_EQ(text.find("reverse name"), std::string::npos);
}

TEST(AnalyzeReport, SaysWhenAnswersAreMissing) {
  MessageReport report = full_report();
  EXPECT_EQ(render_report(report).find("incomplete"), std::string::npos);
  report.problems = {"SPF: no reply from 127.0.0.1 within 100 ms"};
  EXPECT_NE(render_report(report).find(
                "  answers           incomplete, see the problems on standard error\n"),
            std::string::npos);
}

// The sender and the reverse name come from strangers: a control byte in
// them must not reach the terminal as itself.
TEST(AnalyzeReport, ControlBytesFromTheMessageAreShownEscaped) {
  MessageReport report = full_report();
  report.sender = "a\x1b]0;owned\x07@pass.example";
  report.reverse_name = "host\r\nforged line";
  std::string text = render_report(report);
  EXPECT_NE(text.find("a\\x1b]0;owned\\x07@pass.example"), std::string::npos) << text;
  EXPECT_NE(text.find("host\\x0d\\x0aforged line"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(AnalyzeReport, JsonHoldsEveryFindingUnderAFixedName) {
  MessageReport report = full_report();
  report.problems = {"SPF: no reply from 127.0.0.1 within 100 ms"};
  report.sender = "caf\xE9@pass.example";
  EXPECT_EQ(report_to_json(report), Json::parse(R"({
    "file": "inbox/1.eml", "sender": "caf\u00e9@pass.example", "sender_domain": "pass.example",
    "first_ip": "192.0.2.25", "reverse_name": "mail.pass.example",
    "spf_record": "v=spf1 ip4:192.0.2.0/24 -all", "spf": true,
    "cid_record": "", "caller_id": true, "has_mx": true, "best_mx": "mx.pass.example",
    "dnsbl": [{"zone": "bl.example", "answer": "127.0.0.2"},
              {"zone": "other.example", "answer": ""}],
    "dnswl": [{"zone": "wl.example", "answer": ""}],
    "problems": ["SPF: no reply from 127.0.0.1 within 100 ms"]})"));
}

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> objects;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) objects.push_back(Json::parse(line));
  return objects;
}

// Without a name server nothing is asked, so these runs need no lab.
template <typename Body>
void without_name_server(Body body) {
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.dns = {"", ""};
    body();
  });
}

TEST(AnalyzeRun, AnUnreadableFileIsReportedAndTheOthersAreAnalysed) {
  without_name_server([] {
    ToolRun run = run_tool({"analyze", "--json", messages + "crlf.eml", messages + "no-such.eml",
                            messages + "maildir_lf.eml"});
    std::vector<Json> reports = json_lines(run.out);
    ASSERT_EQ(reports.size(), 2u) << run.out;
    EXPECT_EQ(reports[0]["file"], messages + "crlf.eml");
    EXPECT_EQ(reports[1]["file"], messages + "maildir_lf.eml");
    EXPECT_NE(run.err.find("kalvora: " + messages + "no-such.eml: cannot read it: No such file"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.exit_code, kExitFailure);
  });
}

TEST(AnalyzeRun, ADirectoryOrAnEndlessHeaderIsNoMessage) {
  std::string endless;
  while (endless.size() <= max_header_bytes) endless += "X-Filler: line\n";
  without_name_server([&] {
    ToolRun run = run_tool({"analyze", messages, "-"}, endless);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(messages + ": cannot read it: Is a directory"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("standard input: the header is longer than 1048576 bytes"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.exit_code, kExitFailure);
  });
}

TEST(AnalyzeRun, ReadsStandardInputWithoutFilesOrForADash) {
  without_name_server([] {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"analyze", "--json"}, {"analyze", "--json", "-"}, {"--json", "analyze"}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      ToolRun run = run_tool(args, "From: a@b.example\n\n");
      std::vector<Json> reports = json_lines(run.out);
      ASSERT_EQ(reports.size(), 1u) << run.out << run.err;
      EXPECT_EQ(reports[0]["file"], "-");
    }
  });
}

TEST(AnalyzeRun, ListsAreAskedInTheOrderGivenAmongTheFiles) {
  without_name_server([] {
    ToolRun run = run_tool({"analyze", "--dnsbl", "one.example", messages + "crlf.eml",
                            "--dnswl=allow.example", "--json", "--dnsbl=two.example"});
    std::vector<Json> reports = json_lines(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out << run.err;
    EXPECT_EQ(reports[0]["dnsbl"], Json::parse(R"([{"zone": "one.example", "answer": ""},
                                                   {"zone": "two.example", "answer": ""}])"));
    EXPECT_EQ(reports[0]["dnswl"], Json::parse(R"([{"zone": "allow.example", "answer": ""}])"));
  });
}

TEST(AnalyzeRun, AfterTwoDashesEverythingIsAFile) {
  without_name_server([] {
    ToolRun run = run_tool({"analyze", "--", "--json"});
    EXPECT_NE(run.err.find("kalvora: --json: cannot read it"), std::string::npos) << run.err;
    EXPECT_EQ(run.exit_code, kExitFailure);
  });
}

TEST(AnalyzeRun, HumanReportsAreSeparatedByAnEmptyLine) {
  without_name_server([] {
    ToolRun run = run_tool({"analyze", messages + "crlf.eml", messages + "crlf.eml"});
    std::string one = messages + "crlf.eml\n";
    EXPECT_EQ(run.out.find(one), 0u) << run.out;
    EXPECT_NE(run.out.find("\n\n" + one), std::string::npos) << run.out;
  });
}

}  // namespace
}  // namespace kalvora::cli
