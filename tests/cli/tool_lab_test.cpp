// The tool end to end against the DNS lab where its pieces meet: the
// exchange's refused ports, the evaluations' question budget and the
// message's time budget of analyze, each as a person at a shell sees it.
// Skipped outside tests/lab/with-lab.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "analyze.h"
#include "integration/lab.h"
#include "kalvora/metrics.h"
#include "tool_run.h"

namespace kalvora::cli {
namespace {

const std::string messages = std::string(KALVORA_TEST_DATA_DIR) + "/messages/";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An address of the lab's own loopback on which nothing listens: the
// kernel refuses every datagram to its port 53 at once.
std::string closed_address() {
  std::string unbound = lab::lab_variable("KALVORA_LAB_UNBOUND");
  return unbound.substr(0, unbound.rfind('.')) + ".9";
}

TEST(ToolLab, ARefusedPortIsNamedAtOnce) {
  KALVORA_NEEDS_LAB();
  std::string address = closed_address();
  // The default time-out of 10 s: a refusal that waited would show as a
  // time-out in the counters.
  lab::Resolver refused = lab::resolv_conf_of("refused", "nameserver " + address + "\n",
                                              lab::lab_variable("KALVORA_LAB_SETTINGS_DIR"));
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"get_a_records", "www.example.com"}},
      {{"PTR_Query", "192.0.2.10"}},
      {{"eval_spf", "allow.headers.example", "198.51.100.25"}},
      {{"analyze", messages + "listed_relay.eml"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    lab::on_thread_using(refused, [&] {
      ToolRun run;
      ExchangeCounters made = lab::counted([&] { run = run_tool(c.args); });
      EXPECT_EQ(run.exit_code, kExitNoReply) << run.err;
      EXPECT_TRUE(contains(run.err, "connection refused by " + address)) << run.err;
      EXPECT_GT(made.connection_refused, 0u);
      EXPECT_EQ(made.timeouts, 0u) << "a refusal is known at once, without a wait";
      EXPECT_EQ(made.answers_accepted, 0u);
    });
  }
}

// fanout.budget.example includes 28 records whose mail exchanger terms
// would ask thousands of questions; the default budget is 150.
TEST(ToolLab, TheQuestionBudgetOfAFanOutIsNamed) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::unbound(), [] {
    ToolRun run = run_tool({"eval_spf", "fanout.budget.example", "203.0.113.99"});
    EXPECT_EQ(run.exit_code, kExitNoReply) << run.err;
    EXPECT_EQ(run.out, "False\n");
    EXPECT_TRUE(contains(run.err, "question budget of 150 exhausted")) << run.err;
  });
  lab::on_thread_using(lab::unbound(), [] {
    ToolRun run = run_tool({"analyze", messages + "budget_fanout.eml"});
    EXPECT_EQ(run.exit_code, kExitNoReply) << run.err;
    EXPECT_TRUE(contains(run.out, "  SPF               unknown: question budget exhausted\n"))
        << run.out;
    EXPECT_TRUE(contains(run.err, "budget_fanout.eml: SPF: question budget of 150 exhausted"))
        << run.err;
  });
  lab::on_thread_using(lab::unbound(), [] {
    ToolRun run = run_tool({"analyze", "--json", messages + "budget_fanout.eml"});
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["spf_result"], "question_budget_exhausted");
    EXPECT_EQ(report["spf"], false);
  });
}

// Every answer of the message would come from the silent server: the
// message's time budget cuts what is left once it is spent, and the report
// names the steps it cut and the budget that cut them.
TEST(ToolLab, TheMessageBudgetCutsASilentServerShort) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::silent(), [] {
    ToolRun run;
    ExchangeCounters made = lab::counted([&] {
      run = run_tool({"--timeout", "100", "analyze", "--json", "--rfc", "--message-budget", "150",
                      "--dnsbl", "bl.lists.example", messages + "listed_relay.eml"});
    });
    EXPECT_EQ(run.exit_code, kExitNoReply) << run.err;
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["spf_result"], "time_budget_exhausted") << report.dump();
    EXPECT_EQ(report["caller_id_result"], "time_budget_exhausted") << report.dump();
    // For RFC 7208 an answer that did not come is a temporary error.
    EXPECT_EQ(report["rfc"]["result"], "temperror") << report.dump();
    std::string problems = report["problems"].dump();
    EXPECT_TRUE(contains(problems, "cut short by the message's time budget of 150 ms")) << problems;
    for (const char* step : {"SPF", "Caller-ID", "RFC 7208 SPF", "mail exchangers",
                             "block list bl.lists.example"})
      EXPECT_TRUE(contains(problems, step)) << step << " " << problems;
    // One wait of 100 ms and a part of a second fit in 150 ms; the rest
    // is not asked.
    EXPECT_LE(made.timeouts, 2u);
    EXPECT_GT(made.budget_exhausted, 0u);
  });
}

// The evaluation's time budget of the settings ("DNSTimeBudget"), with no
// message budget: the record of silent.budget.example sends its first a
// term to the silent zone, the wait ends at the budget, and the other nine
// terms are refused for time, which the report and -v say.
TEST(ToolLab, TheEvaluationsTimeBudgetIsNamedAsTime) {
  KALVORA_NEEDS_LAB();
  std::string folder =
      lab::lab_variable("KALVORA_LAB_DIR") + "/time-budget-" + std::to_string(::getpid());
  ::mkdir(folder.c_str(), 0755);
  std::ofstream(folder + "/Veltrane.conf") << "DNSTimeBudget=300\n";
  lab::on_thread_using(lab::Resolver{lab::unbound().resolv_conf, folder}, [] {
    const std::string header =
        "Received: from relay.example (relay.example [203.0.113.99])\r\n"
        "From: Mallory <mallory@silent.budget.example>\r\n"
        "\r\n";
    ToolRun run = run_tool({"analyze", "--json", "-"}, header);
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["spf_result"], "time_budget_exhausted") << report.dump();
    EXPECT_TRUE(contains(report["problems"].dump(), "time budget of 300 ms exhausted"))
        << report.dump();
    ToolRun verbose = run_tool({"-v", "eval_spf", "silent.budget.example", "203.0.113.99"});
    EXPECT_TRUE(contains(verbose.err, "time budget of 300 ms exhausted")) << verbose.err;
    EXPECT_FALSE(contains(verbose.err, "question budget")) << verbose.err;
  });
}

// The second copy of a message cut short by its time budget is answered
// from the caches; its verdicts still say which budget cut them.
TEST(ToolLab, AMessageCutByItsTimeBudgetReportsAloneAsAfterItself) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::silent(), [] {
    const std::string message = messages + "listed_relay.eml";
    ToolRun run = run_tool({"--timeout", "100", "analyze", "--json", "--message-budget", "150",
                            message, message});
    std::istringstream lines(run.out);
    std::vector<Json> reports;
    for (std::string line; std::getline(lines, line);) reports.push_back(Json::parse(line));
    ASSERT_EQ(reports.size(), 2u) << run.out;
    for (const Json& report : reports) {
      EXPECT_EQ(report["spf_result"], "time_budget_exhausted") << report.dump();
      EXPECT_EQ(report["caller_id_result"], "time_budget_exhausted") << report.dump();
    }
    EXPECT_EQ(reports[0]["problems"], reports[1]["problems"]);
  });
}

}  // namespace
}  // namespace kalvora::cli
