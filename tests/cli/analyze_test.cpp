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

// The path ends in a slash, so a file name can be appended directly. Used alone it names a
// directory, which one of the tests below hands to the tool as an input that cannot be read.
const std::string messages = std::string(KALVORA_TEST_DATA_DIR) + "/messages/";

// The baseline that most report tests start from and then alter in a field or two. Its values are
// repeated in the expected text and in the expected JSON, so a change here has to be made in both
// of them as well.
MessageReport full_report() {
  MessageReport report;
  report.source = "inbox/1.eml";
  report.sender = "alice@pass.example";
  report.sender_field = "From:";
  report.sender_domain = "pass.example";
  report.first_ip = "192.0.2.25";
  report.reverse_name = "mail.pass.example";
  report.spf_record = "v=spf1 ip4:192.0.2.0/24 -all";
  report.spf = true;
  report.spf_verdict = Verdict::accept;
  report.cid_record = "";
  // True although no record was found: the Boolean does not tell this case from a real accept, and
  // the report's words have to come from cid_verdict on the next line.
  report.caller_id = true;
  report.cid_verdict = Verdict::no_record;
  report.has_mx = true;
  report.best_mx = "mx.pass.example";
  // A pair is the list's zone and its answer. With a first address present, an empty answer means
  // that the address is not listed.
  report.block_lists = {{"bl.example", "127.0.0.2"}, {"other.example", ""}};
  report.allow_lists = {{"wl.example", ""}};
  MessageChecksReport& checks = report.message_checks;
  checks.evaluated = true;
  checks.body_read = true;
  DkimSignatureResult signature;
  signature.result = DkimResult::pass;
  signature.domain = "pass.example";
  signature.selector = "s1";
  checks.checked.dkim.signatures = {signature};
  checks.checked.dmarc.result = DmarcResult::pass;
  checks.checked.dmarc.from_domain = "pass.example";
  checks.checked.dmarc.policy_domain = "pass.example";
  checks.checked.dmarc.policy = DmarcPolicy::reject;
  // SPF alignment is left at its default, which the JSON shows as false, so the DMARC pass rests
  // on DKIM alone.
  checks.checked.dmarc.dkim_aligned = true;
  // This result is apart from spf_verdict above: the JSON gives it as "spf" inside "dmarc", while
  // the report's SPF line shows the verdict.
  checks.checked.spf.result = SpfResult::pass;
  return report;
}

TEST(AnalyzeReport, ShowsOneFindingPerLine) {
  // Comparing the whole text also fixes the order of the lines and proves that nothing else is
  // printed, such as a note about missing answers. Values start after 20 characters: two spaces
  // and a label padded to 18. An empty record is shown as (none), not as a blank.
  EXPECT_EQ(render_report(full_report()),
            "inbox/1.eml\n"
            "  sender            alice@pass.example\n"
            "  sender domain     pass.example\n"
            "  first address     192.0.2.25\n"
            "  reverse name      mail.pass.example\n"
            "  SPF record        v=spf1 ip4:192.0.2.0/24 -all\n"
            "  SPF               accept\n"
            "  Caller-ID record  (none)\n"
            "  Caller-ID         no Caller-ID record\n"
            "  DKIM              pass d=pass.example s=s1\n"
            "  DMARC             pass for pass.example (policy reject, disposition none)\n"
            "  mail exchangers   yes\n"
            "  best exchanger    mx.pass.example\n"
            "  block list        bl.example: listed (127.0.0.2)\n"
            "  block list        other.example: not listed\n"
            "  allow list        wl.example: not listed\n");
}

TEST(AnalyzeReport, SaysWhatWasNotFound) {
  // A report left at its defaults has neither sender nor address, and its verdicts read as
  // no_sender. The list entry has the same empty answer as other.example in the full report, but
  // without an address it must say "not asked" instead of "not listed".
  MessageReport report;
  report.source = "-";
  report.block_lists = {{"bl.example", ""}};
  std::string text = render_report(report);
  for (const char* line :
       {"  sender            (none found)\n",
        "  first address     (none outside the private ranges)\n",
        "  SPF               not evaluated: no sender\n",
        "  Caller-ID         not evaluated: no sender\n",
        "  block list        bl.example: not asked (no outside address)\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  // Nothing to ask about a sender domain or an address that is not there.
  EXPECT_EQ(text.find("mail exchangers"), std::string::npos);
  EXPECT_EQ(text.find("reverse name"), std::string::npos);
}

TEST(AnalyzeReport, SaysWhenAnswersAreMissing) {
  MessageReport report = full_report();
  // The absence is checked first, so that the line found afterwards is shown to depend on the
  // problems and not to be part of every full report.
  EXPECT_EQ(render_report(report).find("incomplete"), std::string::npos);
  report.problems = {"SPF: no reply from 127.0.0.1 within 100 ms"};
  // The report merely points to the problems and does not repeat their text.
  EXPECT_NE(render_report(report).find(
                "  answers           incomplete, see the problems on standard error\n"),
            std::string::npos);
}

// The sender and the reverse name come from strangers: a control byte in
// them must not reach the terminal as itself.
TEST(AnalyzeReport, ControlBytesFromTheMessageAreShownEscaped) {
  MessageReport report = full_report();
  // The characters after the two escapes, "]" and "@", are not hex digits and so end them. A
  // letter from a to f in that place would be taken into the escape and change the byte.
  report.sender = "a\x1b]0;owned\x07@pass.example";
  report.reverse_name = "host\r\nforged line";
  std::string text = render_report(report);
  EXPECT_NE(text.find("a\\x1b]0;owned\\x07@pass.example"), std::string::npos) << text;
  // Escaping CR and LF keeps the forged words on the reverse name's own line. Printed raw, they
  // would start a new line and could pass for a finding of the tool.
  EXPECT_NE(text.find("host\\x0d\\x0aforged line"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST(AnalyzeReport, JsonHoldsEveryFindingUnderAFixedName) {
  MessageReport report = full_report();
  report.problems = {"SPF: no reply from 127.0.0.1 within 100 ms"};
  // A lone 0xE9 byte is not valid UTF-8, which JSON text requires. The expected value shows that
  // it is read as Latin-1 and becomes U+00E9.
  report.sender = "caf\xE9@pass.example";
  // Both sides are compared as parsed values, so spacing and the order of keys do not matter,
  // while a missing, renamed or additional key fails. The message number is 1 even for a message
  // that does not come from an mbox, where the text report leaves it out.
  EXPECT_EQ(report_to_json(report), Json::parse(R"({
    "file": "inbox/1.eml", "message": 1, "sender": "caf\u00e9@pass.example",
    "sender_field": "From:", "sender_domain": "pass.example",
    "first_ip": "192.0.2.25", "reverse_name": "mail.pass.example",
    "spf_record": "v=spf1 ip4:192.0.2.0/24 -all", "spf": true, "spf_result": "accept",
    "cid_record": "", "caller_id": true, "caller_id_result": "no_record",
    "dkim": [{"domain": "pass.example", "selector": "s1", "result": "pass", "reason": ""}],
    "dmarc": {"result": "pass", "policy": "reject", "disposition": "none", "from_domain": "pass.example",
              "policy_domain": "pass.example", "problem": "", "spf_aligned": false, "dkim_aligned": true,
              "spf": "pass", "body_read": true},
    "has_mx": true, "best_mx": "mx.pass.example",
    "dnsbl": [{"zone": "bl.example", "answer": "127.0.0.2"},
              {"zone": "other.example", "answer": ""}],
    "dnswl": [{"zone": "wl.example", "answer": ""}],
    "problems": ["SPF: no reply from 127.0.0.1 within 100 ms"]})"));
}

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> objects;
  std::istringstream stream(text);
  // One line has to hold one whole object. A report spread over several lines would fail to parse
  // here, so this helper also checks the one-per-line form that the tool promises.
  for (std::string line; std::getline(stream, line);) objects.push_back(Json::parse(line));
  return objects;
}

// Without a name server nothing is asked, so these runs need no lab.
template <typename Body>
void without_name_server(Body body) {
  // The fake platform is created on the new thread, before the body runs, and lives until the body
  // has returned. Calls made by the body therefore have it in place from the first to the last.
  on_fresh_thread([&] {
    InstalledFakePlatform machine;
    machine.dns = {"", ""};
    body();
  });
}

TEST(AnalyzeRun, AnUnreadableFileIsReportedAndTheOthersAreAnalysed) {
  without_name_server([] {
    // The file that cannot be read stands between two good ones, so the second report proves that
    // the run went on after the error.
    ToolRun run = run_tool({"analyze", "--json", messages + "crlf.eml", messages + "no-such.eml",
                            messages + "maildir_lf.eml"});
    std::vector<Json> reports = json_lines(run.out);
    // The count is asserted, not just expected, because the lines below index into the vector. A
    // failed assertion leaves this lambda, not the whole test function.
    ASSERT_EQ(reports.size(), 2u) << run.out;
    EXPECT_EQ(reports[0]["file"], messages + "crlf.eml");
    EXPECT_EQ(reports[1]["file"], messages + "maildir_lf.eml");
    EXPECT_NE(run.err.find("kalvora: " + messages + "no-such.eml: cannot read it: No such file"),
              std::string::npos)
        << run.err;
    // One input that could not be read decides the exit code, although two reports were written.
    EXPECT_EQ(run.exit_code, kExitFailure);
  });
}

TEST(AnalyzeRun, ADirectoryOrAnEndlessHeaderIsNoMessage) {
  std::string endless;
  while (endless.size() <= max_header_bytes) endless += "X-Filler: line\n";
  without_name_server([&] {
    // Both inputs fail, the directory and the standard input behind the dash, so the output must
    // be empty. The filler is 15 bytes a line and has no empty line to end the header. With the
    // limit of 1048576 bytes named below, 69905 lines make 1048575 bytes and are not enough, and
    // the loop stops after 69906 lines, at 1048590.
    ToolRun run = run_tool({"analyze", messages, "-"}, endless);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(messages + ": cannot read it: Is a directory"), std::string::npos)
        << run.err;
    // Error messages say "standard input", whereas the reports give the same source as "-".
    EXPECT_NE(run.err.find("standard input: the header is longer than 1048576 bytes"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.exit_code, kExitFailure);
  });
}

TEST(AnalyzeRun, ReadsStandardInputWithoutFilesOrForADash) {
  without_name_server([] {
    // The last form puts --json ahead of the command, where it must work as it does after it.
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
    // Options stand before and after the file, with the value given both as a separate word and
    // after an equals sign. A value mistaken for a file would show as an error and a list missing
    // from the report.
    ToolRun run = run_tool({"analyze", "--dnsbl", "one.example", messages + "crlf.eml",
                            "--dnswl=allow.example", "--json", "--dnsbl=two.example"});
    std::vector<Json> reports = json_lines(run.out);
    ASSERT_EQ(reports.size(), 1u) << run.out << run.err;
    // The answers are empty because no server can be asked, so what this compares is the zones and
    // their order: one.example comes first although the file name and another option stand between
    // the two.
    EXPECT_EQ(reports[0]["dnsbl"], Json::parse(R"([{"zone": "one.example", "answer": ""},
                                                   {"zone": "two.example", "answer": ""}])"));
    EXPECT_EQ(reports[0]["dnswl"], Json::parse(R"([{"zone": "allow.example", "answer": ""}])"));
  });
}

TEST(AnalyzeRun, AfterTwoDashesEverythingIsAFile) {
  without_name_server([] {
    // The error about a file called --json is the proof that the word was not taken as an option.
    ToolRun run = run_tool({"analyze", "--", "--json"});
    EXPECT_NE(run.err.find("kalvora: --json: cannot read it"), std::string::npos) << run.err;
    EXPECT_EQ(run.exit_code, kExitFailure);
  });
}

TEST(AnalyzeRun, HumanReportsAreSeparatedByAnEmptyLine) {
  without_name_server([] {
    // The same file is given twice, so one heading serves for both checks.
    ToolRun run = run_tool({"analyze", messages + "crlf.eml", messages + "crlf.eml"});
    std::string one = messages + "crlf.eml\n";
    // Position 0 shows that no empty line comes before the first report.
    EXPECT_EQ(run.out.find(one), 0u) << run.out;
    // The first newline ends the last line of the first report, and the second is the empty line
    // between the two.
    EXPECT_NE(run.out.find("\n\n" + one), std::string::npos) << run.out;
  });
}


// Each case the library's Boolean stands for has its own words and token.
TEST(AnalyzeReport, AVerdictSaysWhatItMeans) {
  // The words differ between SPF and Caller-ID in the no_record row, where the kind of record is
  // named. One token serves both in the JSON, so a program can compare the two results directly.
  struct Case {
    Verdict verdict;
    const char* spf_words;
    const char* cid_words;
    const char* token;
  };
  const Case cases[] = {
      {Verdict::accept, "accept", "accept", "accept"},
      {Verdict::reject, "reject", "reject", "reject"},
      {Verdict::no_record, "no SPF record", "no Caller-ID record", "no_record"},
      {Verdict::no_sender, "not evaluated: no sender", "not evaluated: no sender", "no_sender"},
      {Verdict::no_address, "not evaluated: no outside address",
       "not evaluated: no outside address", "no_address"},
      {Verdict::no_reply, "unknown: no reply", "unknown: no reply", "no_reply"},
      {Verdict::server_failure, "unknown: server failure", "unknown: server failure",
       "server_failure"},
      {Verdict::question_budget_exhausted, "unknown: question budget exhausted",
       "unknown: question budget exhausted", "question_budget_exhausted"},
      {Verdict::time_budget_exhausted, "unknown: time budget exhausted",
       "unknown: time budget exhausted", "time_budget_exhausted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    MessageReport report = full_report();
    // The Booleans spf and caller_id stay true from the full report in all rows, so the words and
    // tokens can come from nothing but the verdict.
    report.spf_verdict = report.cid_verdict = c.verdict;
    std::string text = render_report(report);
    // The padded label and the newline enclose the words, so a line that merely begins with them
    // does not match.
    EXPECT_NE(text.find(std::string("  SPF               ") + c.spf_words + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::string("  Caller-ID         ") + c.cid_words + "\n"),
              std::string::npos)
        << text;
    Json json = report_to_json(report);
    EXPECT_EQ(json["spf_result"], c.token);
    EXPECT_EQ(json["caller_id_result"], c.token);
  }
}

TEST(AnalyzeReport, ASenderFromTheFallbackIsMarkedAndMessagesOfAnMboxAreNumbered) {
  MessageReport report = full_report();
  // An empty field name is the mark of the fallback. It adds the remark in parentheses to the
  // text, while the JSON passes the empty string on as it is.
  report.sender_field = "";
  // The number enters the heading because of this flag. The full report without it has a heading
  // of just the file name.
  report.from_mbox = true;
  report.message_number = 3;
  std::string text = render_report(report);
  EXPECT_EQ(text.find("inbox/1.eml, message 3\n"), 0u) << text;
  EXPECT_NE(text.find("  sender            alice@pass.example (in no sender field: the first "
                      "address of the header)\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(report_to_json(report)["message"], 3);
  EXPECT_EQ(report_to_json(report)["sender_field"], "");
}

// A question refused under a spent budget: after the message's own deadline
// the report names the time budget, before it the evaluation's question
// budget; the verdict says which.
TEST(AnalyzeSteps, QuestionsCutByABudgetAreNamedFromTheCounters) {
  // diagnose is given the counters from before and after a step. With zeros before, the 2 set here
  // is the step's own count and appears in the messages as the number of questions not asked.
  ExchangeCounters after;
  after.budget_exhausted = 2;
  Diagnosis diagnosis =
      diagnose(ExchangeCounters{}, after, ResolverFacts{}, EvaluationBudget{110, 30000});
  struct Case {
    bool message_time_spent;
    std::vector<std::string> problems;
    Verdict verdict;
  };
  // Both rows use one diagnosis and differ in the flag alone. With the message's time spent, its
  // 15000 ms are named; otherwise the evaluation's limit of 110 questions is.
  const Case cases[] = {
      {false, {"question budget of 110 exhausted (2 questions not asked)"},
       Verdict::question_budget_exhausted},
      {true, {"cut short by the message's time budget of 15000 ms (2 not asked)"},
       Verdict::time_budget_exhausted},
  };
  for (const Case& c : cases) {
    StepRecord step =
        step_record(diagnosis, c.message_time_spent, std::chrono::milliseconds(15000));
    EXPECT_EQ(step.problems, c.problems);
    // The Boolean given is true, and the budget still decides: an evaluation that was cut short
    // must not come out as accept.
    EXPECT_EQ(verdict_of(true, step, false), c.verdict);
    // The outcome stays the general no_reply for both budgets, so code that needs the exact reason
    // has to look at the verdict.
    EXPECT_EQ(step.outcome, Outcome::no_reply);
  }
  // The evaluation's own time budget, with no message budget in force, is
  // named as time too; a cut that began with the question budget is not.
  struct CutCase {
    // How many of the 2 refused questions were refused for time. With 2 of 2 the time budget is
    // named, with 1 of 2 the question budget.
    std::uint64_t cut_by_time;
    std::string problem;
    Verdict verdict;
  };
  const CutCase cuts[] = {
      {2, "time budget of 30000 ms exhausted (2 questions not asked)",
       Verdict::time_budget_exhausted},
      {1, "question budget of 110 exhausted (2 questions not asked)",
       Verdict::question_budget_exhausted},
  };
  for (const CutCase& c : cuts) {
    // budget_exhausted keeps its value of 2 from above, so this count is what changes between the
    // two rounds.
    after.time_budget_exhausted = c.cut_by_time;
    StepRecord step = step_record(diagnose(ExchangeCounters{}, after, ResolverFacts{},
                                           EvaluationBudget{110, 30000}),
                                  false, std::chrono::milliseconds(15000));
    EXPECT_EQ(step.problems, std::vector<std::string>{c.problem});
    // False is passed here where the loop above passed true: neither value of the Boolean gets
    // past a spent budget.
    EXPECT_EQ(verdict_of(false, step, false), c.verdict);
  }
  // The message's time is marked as spent, but no question was refused, so there is no problem to
  // report and the Boolean is believed again.
  StepRecord clean = step_record(Diagnosis{}, true, std::chrono::milliseconds(15000));
  EXPECT_TRUE(clean.problems.empty());
  EXPECT_EQ(verdict_of(true, clean, false), Verdict::accept);
  EXPECT_EQ(verdict_of(false, clean, false), Verdict::reject);
  // The third argument turns what would be an accept into no_record, because a missing record also
  // leaves the Boolean true.
  EXPECT_EQ(verdict_of(true, clean, true), Verdict::no_record);
}

// The sender's field, or the fallback when none of the six fields gave an
// address (get_headermail then searched on into later lines or the whole
// header).
TEST(AnalyzeHeader, SaysWhichFieldTheSenderCameFrom) {
  // field is expected as the message spells it, including its letter case, and is empty when the
  // address came from the fallback.
  struct Case {
    const char* header;
    const char* sender;
    const char* field;
  };
  // In the "Billing" row the From: field holds no address, so the search goes on and finds the one
  // in To:. That is not one of the sender fields, so the address is reported with an empty field
  // name. The Message-Id row shows that the fallback accepts anything shaped like an address.
  const Case cases[] = {
      {"From: Alice <alice@example.org>\r\n\r\n", "alice@example.org", "From:"},
      {"Sender: bob@example.net\r\nSubject: x\r\n\r\n", "bob@example.net", "Sender:"},
      {"From: Carol\r\n <carol@example.org>\r\n\r\n", "carol@example.org", "From:"},
      {"return-path: <bounce@example.com>\r\n\r\n", "bounce@example.com", "return-path:"},
      {"From: \"Billing\"\r\nTo: customer@example.org\r\n\r\n", "customer@example.org", ""},
      {"Message-Id: <20010203.4567@mail.example.com>\r\n\r\n", "20010203.4567@mail.example.com",
       ""},
      {"Subject: no address\r\n\r\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    without_name_server([&] {
      // A new object and a new memory for each header, so that no answer from an earlier case can
      // influence the next.
      DNSClass dns;
      AnswerMemory memory;
      MessageReport report = analyze_header(dns, c.header, AnalyzeOptions{}, memory);
      EXPECT_EQ(report.sender, c.sender);
      EXPECT_EQ(report.sender_field, c.field);
    });
  }
}

TEST(AnalyzeRun, ASenderFromTheFallbackIsMarkedInTheReport) {
  without_name_server([] {
    // The same remark as in the report test above, but reached from a file through the command
    // line, which shows that the header's analysis and the rendering agree on the empty field
    // name.
    ToolRun run = run_tool({"analyze", messages + "fallback_sender.eml"});
    EXPECT_NE(run.out.find("  sender            customer@example.org (in no sender field: the "
                           "first address of the header)\n"),
              std::string::npos)
        << run.out;
  });
}

// Nothing is evaluated without a sender or an address, so such a message is
// reported alike wherever it stands in the run; with a sender and an
// address but no server, the verdict is unknown, not "accept".
TEST(AnalyzeRun, AMessageWithoutSenderOrAddressIsReportedAloneAlike) {
  without_name_server([] {
    const std::string empty = messages + "empty.eml";
    const std::string other = messages + "crlf.eml";
    // The message stands alone, after another, twice in a row and alternating with another, so
    // anything left over from an earlier message would show as a difference.
    for (const auto& files : std::vector<std::vector<std::string>>{
             {empty}, {other, empty}, {empty, empty}, {other, empty, other, empty}}) {
      SCOPED_TRACE(::testing::PrintToString(files));
      std::vector<std::string> args = {"analyze", "--json"};
      args.insert(args.end(), files.begin(), files.end());
      ToolRun run = run_tool(args);
      for (const Json& report : json_lines(run.out)) {
        if (report["file"] != empty) {
          EXPECT_EQ(report["spf_result"], "no_reply") << report.dump();
          continue;
        }
        // The Boolean is true although nothing was evaluated, so a reader of the JSON must go by
        // spf_result.
        EXPECT_EQ(report["spf"], true);
        EXPECT_EQ(report["spf_result"], "no_sender");
        EXPECT_EQ(report["caller_id"], true);
        EXPECT_EQ(report["caller_id_result"], "no_sender");
        // Questions that failed for the other file must not turn up as problems of this one.
        EXPECT_EQ(report["problems"], Json::array());
      }
    }
  });
}

// A problem met by a question stays with its answer when the object's caches
// answer the same question for a later message, without asking.
TEST(AnalyzeRun, AProblemTravelsWithAnAnswerFromTheCaches) {
  // without_name_server is not used here, as this test needs questions that are really sent and
  // then go unanswered.
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    // An empty list of deliveries means that nothing comes back, so a question ends when its 100
    // ms are over.
    machine.responder = [](const testing::Bytes&) { return std::vector<testing::Delivery>{}; };
    const std::string message = messages + "listed_relay.eml";
    ToolRun run = run_tool(
        {"--timeout", "100", "analyze", "--json", "--dnsbl", "bl.example", message, message});
    std::vector<Json> reports = json_lines(run.out);
    ASSERT_EQ(reports.size(), 2u) << run.out;
    // Checked before the comparison, which two empty lists would also satisfy.
    EXPECT_FALSE(reports[0]["problems"].empty());
    EXPECT_EQ(reports[1]["problems"], reports[0]["problems"]);
    // The repeated message must not look better than the first: an answer taken from a cache after
    // a timeout is still unknown, not an accept.
    EXPECT_EQ(reports[1]["spf_result"], "no_reply");
    EXPECT_EQ(reports[1]["caller_id_result"], "no_reply");
    EXPECT_EQ(run.exit_code, kExitNoReply);
  });
}

TEST(AnswerMemory, KeepsTheLatestAndForgetsTheOldestBeyondItsCapacity) {
  AnswerMemory memory;
  memory.remember("q0", {{"old"}, Outcome::no_reply, 0});
  // Remembering a key again replaces its record, so "new" is what the look-up below must return.
  memory.remember("q0", {{"new"}, Outcome::no_reply, 0});
  // find gives a null pointer for a key that is not held, so this has to stop the test before the
  // pointer is used.
  ASSERT_NE(memory.find("q0"), nullptr);
  EXPECT_EQ(memory.find("q0")->problems, std::vector<std::string>{"new"});
  // These keys fill the memory by themselves, and with q0 there is one too many. If the capacity
  // were 4, q1 to q4 would push out q0 and nothing else, which is why q1 must still be found.
  for (std::size_t i = 1; i <= AnswerMemory::capacity; ++i)
    memory.remember("q" + std::to_string(i), {});
  EXPECT_EQ(memory.find("q0"), nullptr);
  EXPECT_NE(memory.find("q1"), nullptr);
  EXPECT_NE(memory.find("q" + std::to_string(AnswerMemory::capacity)), nullptr);
}

TEST(AnalyzeRun, AnMboxFileGivesOneReportPerMessageNumberedWithinIt) {
  without_name_server([] {
    ToolRun run = run_tool({"analyze", "--json", messages + "three.mbox", messages + "crlf.eml"});
    std::vector<Json> reports = json_lines(run.out);
    // Three messages from the mbox and one from the single file.
    ASSERT_EQ(reports.size(), 4u) << run.out;
    // The second message has no sender. It still gets a report and keeps its number, so the
    // numbers match the positions in the file.
    const char* senders[] = {"alice@allow.headers.example", "", "billing@deny.headers.example"};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(reports[i]["file"], messages + "three.mbox");
      // Numbers start at 1 and the index at 0.
      EXPECT_EQ(reports[i]["message"], i + 1);
      EXPECT_EQ(reports[i]["sender"], senders[i]);
      EXPECT_EQ(reports[i]["first_ip"], "198.51.100.25");
    }
    // The count starts again with the next file and does not run on to 4.
    EXPECT_EQ(reports[3]["message"], 1);
    ToolRun text = run_tool({"analyze", messages + "three.mbox"});
    for (const char* heading : {"three.mbox, message 1\n", "three.mbox, message 2\n",
                                "three.mbox, message 3\n"})
      EXPECT_NE(text.out.find(heading), std::string::npos) << heading << text.out;
    // Problems on standard error carry the message number too, so they can be matched to their
    // report.
    EXPECT_NE(text.err.find("three.mbox, message 1: "), std::string::npos) << text.err;
  });
}

TEST(AnalyzeRun, AMessageBudgetIsTakenInMilliseconds) {
  without_name_server([] {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"analyze", "--message-budget", "250", "-"}, {"analyze", "--message-budget=1", "-"}}) {
      SCOPED_TRACE(::testing::PrintToString(args));
      ToolRun run = run_tool(args, "From: a@b.example\n\n");
      // Just the usage error is ruled out, since this test is about how the option is read and not
      // about what a run without a server returns.
      EXPECT_NE(run.exit_code, kExitUsage) << run.err;
      // The sender comes from the header without a question, so it is reported even under a budget
      // of 1 ms.
      EXPECT_NE(run.out.find("  sender            a@b.example\n"), std::string::npos) << run.out;
    }
  });
}

}  // namespace
}  // namespace kalvora::cli
