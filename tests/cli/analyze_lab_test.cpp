// kalvora analyze end to end against the DNS lab: the messages under
// messages/, the zones of tests/lab/zones and the lists of tests/lab/lists,
// through Unbound. Skipped outside tests/lab/with-lab.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "analyze.h"
#include "input_limits.h"
#include "integration/lab.h"
#include "kalvora/metrics.h"
#include "tool_run.h"

namespace kalvora::cli {
namespace {

const std::string messages = std::string(KALVORA_TEST_DATA_DIR) + "/messages/";

Json analysed(const std::string& message, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = {"analyze",          "--json",  "--dnsbl",
                                   "bl.lists.example", "--dnswl", "wl.lists.example"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(messages + message);
  ToolRun run = run_tool(args);
  EXPECT_EQ(run.exit_code, kExitSuccess) << run.err;
  return Json::parse(run.out);
}

TEST(AnalyzeLab, ReportsWhatAReceivingServerAsks) {
  KALVORA_NEEDS_LAB();
  struct Case {
    const char* message;
    const char* expected;  // the report's findings, without its file name
  };
  const Case cases[] = {
      // Line ends of a bare LF; the internal hop (10.1.2.3) is passed over.
      {"maildir_lf.eml", R"({
         "message": 1, "sender": "bob@example.net", "sender_field": "From:",
         "sender_domain": "example.net",
         "first_ip": "192.0.2.10", "reverse_name": "mail.example.net",
         "spf_record": "", "spf": true, "spf_result": "no_record",
         "cid_record": "", "caller_id": true, "caller_id_result": "no_record",
         "dkim": [],
         "dmarc": {"result": "none", "policy": "none", "disposition": "none", "from_domain": "example.net",
                   "policy_domain": "", "problem": "no DMARC record for example.net", "spf_aligned": false,
                   "dkim_aligned": false, "spf": "none", "body_read": true},
         "has_mx": true, "best_mx": "mx1.example.net",
         "dnsbl": [{"zone": "bl.lists.example", "answer": ""}],
         "dnswl": [{"zone": "wl.lists.example", "answer": ""}], "problems": []})"},
      // 127.0.0.1 is passed over; the allow list holds 192.0.2.1.
      {"crlf.eml", R"({
         "message": 1, "sender": "postmaster@www.example.com", "sender_field": "From:",
         "sender_domain": "www.example.com",
         "first_ip": "192.0.2.1", "reverse_name": "",
         "spf_record": "", "spf": true, "spf_result": "no_record",
         "cid_record": "", "caller_id": true, "caller_id_result": "no_record",
         "dkim": [],
         "dmarc": {"result": "none", "policy": "none", "disposition": "none", "from_domain": "www.example.com",
                   "policy_domain": "", "problem": "no DMARC record for www.example.com", "spf_aligned": false,
                   "dkim_aligned": false, "spf": "none", "body_read": true},
         "has_mx": false, "best_mx": "mail.example.com",
         "dnsbl": [{"zone": "bl.lists.example", "answer": ""}],
         "dnswl": [{"zone": "wl.lists.example", "answer": "127.0.10.1"}], "problems": []})"},
      // SPF allows the relay; the block list holds its whole range.
      {"listed_relay.eml", R"({
         "message": 1, "sender": "alice@allow.headers.example", "sender_field": "From:",
         "sender_domain": "allow.headers.example",
         "first_ip": "198.51.100.25", "reverse_name": "",
         "spf_record": "v=spf1 ip4:198.51.100.0/24 -all", "spf": true, "spf_result": "accept",
         "cid_record": "", "caller_id": true, "caller_id_result": "no_record",
         "dkim": [],
         "dmarc": {"result": "none", "policy": "none", "disposition": "none", "from_domain": "allow.headers.example",
                   "policy_domain": "", "problem": "no DMARC record for allow.headers.example", "spf_aligned": false,
                   "dkim_aligned": false, "spf": "pass", "body_read": true},
         "has_mx": false, "best_mx": "",
         "dnsbl": [{"zone": "bl.lists.example", "answer": "127.0.0.2"}],
         "dnswl": [{"zone": "wl.lists.example", "answer": ""}], "problems": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    lab::on_thread_using(lab::unbound(), [&] {
      Json report = analysed(c.message);
      EXPECT_EQ(report["file"], messages + c.message);
      report.erase("file");
      EXPECT_EQ(report, Json::parse(c.expected));
    });
  }
}

TEST(AnalyzeLab, PoliciesOfTheCommandLineReachTheVerdicts) {
  KALVORA_NEEDS_LAB();
  struct Case {
    const char* message;
    std::vector<std::string> options;
    bool spf;
    bool caller_id;
  };
  const Case cases[] = {
      // No record of its own: the default policies decide.
      {"maildir_lf.eml", {"--default-spf", "v=spf1 ip4:203.0.113.0/24 -all"}, false, true},
      {"maildir_lf.eml", {"--default-spf=v=spf1 ip4:192.0.2.0/24 -all"}, true, true},
      {"maildir_lf.eml",
       {"--default-cid", "<ep xmlns='http://ms.net/1'><out><m><a>192.0.2.99</a></m></out></ep>"},
       true,
       false},
      // The alternative policy is tried when the first one did not allow.
      {"maildir_lf.eml",
       {"--default-spf", "v=spf1 -all", "--alt-spf", "v=spf1 ip4:192.0.2.10 -all"},
       true,
       true},
      // The sender publishes a Caller-ID record that allows the address.
      {"callerid.eml", {}, true, true},
      // Its <mx/> means the exchangers of the sender's domain, not of the
      // address: mail from that exchanger is allowed.
      {"callerid_own_exchanger.eml", {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    lab::on_thread_using(lab::unbound(), [&] {
      Json report = analysed(c.message, c.options);
      EXPECT_EQ(report["spf"], c.spf);
      EXPECT_EQ(report["caller_id"], c.caller_id);
    });
  }
}

// One object serves the run: a second copy of a message is answered from
// its caches, without a datagram.
TEST(AnalyzeLab, ARepeatedMessageComesFromTheCaches) {
  KALVORA_NEEDS_LAB();
  std::string message = messages + "listed_relay.eml";
  auto datagrams_for = [&](const std::vector<std::string>& files) {
    std::uint64_t sent = 0;
    lab::on_thread_using(lab::unbound(), [&] {
      std::vector<std::string> args = {"analyze", "--dnsbl", "bl.lists.example"};
      args.insert(args.end(), files.begin(), files.end());
      EXPECT_EQ(run_tool(args).exit_code, kExitSuccess);
      sent = exchange_counters().datagrams_sent;
    });
    return sent;
  };
  std::uint64_t once = datagrams_for({message});
  EXPECT_GT(once, 0u);
  EXPECT_EQ(datagrams_for({message, message, message}), once);
}

TEST(AnalyzeLab, ASilentServerIsNamedForEveryStepItSpoiled) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::silent(), [] {
    ToolRun run = run_tool({"--timeout", "100", "analyze", "--json", "--dnsbl", "bl.lists.example",
                            messages + "listed_relay.eml"});
    EXPECT_EQ(run.exit_code, kExitNoReply);
    Json report = Json::parse(run.out);
    std::string silent = lab::lab_variable("KALVORA_LAB_SILENT");
    ASSERT_FALSE(report["problems"].empty());
    for (const Json& problem : report["problems"]) {
      std::string text = problem.get<std::string>();
      EXPECT_NE(text.find(": no reply from " + silent + " within 100 ms"), std::string::npos)
          << text;
    }
    std::string all = report["problems"].dump();
    for (const char* step : {"SPF", "Caller-ID", "mail exchangers", "block list bl.lists.example"})
      EXPECT_NE(all.find(step), std::string::npos) << step << all;
    EXPECT_NE(run.err.find("listed_relay.eml: "), std::string::npos) << run.err;
  });
}

// An empty file, an mbox file of three messages and a message whose sender
// publishes no record: each report says what it is, and says the same
// whatever the order of the files, as a message's report does not depend on
// its neighbours.
TEST(AnalyzeLab, EachReportSaysWhatItIsInAnyOrder) {
  KALVORA_NEEDS_LAB();
  const std::string empty = messages + "empty.eml";
  const std::string mbox = messages + "three.mbox";
  const std::string no_record = messages + "maildir_lf.eml";
  struct Expected {
    std::string file;
    int message;
    const char* spf_result;
    bool spf;
    const char* caller_id_result;
  };
  const Expected expected[] = {
      {empty, 1, "no_sender", true, "no_sender"},
      {mbox, 1, "accept", true, "no_record"},
      {mbox, 2, "no_sender", true, "no_sender"},
      {mbox, 3, "reject", false, "no_record"},
      {no_record, 1, "no_record", true, "no_record"},
  };
  std::vector<std::string> files = {empty, mbox, no_record};
  std::sort(files.begin(), files.end());
  std::map<std::string, Json> first_seen;
  do {
    SCOPED_TRACE(::testing::PrintToString(files));
    lab::on_thread_using(lab::unbound(), [&] {
      std::vector<std::string> args = {"analyze", "--json"};
      args.insert(args.end(), files.begin(), files.end());
      ToolRun run = run_tool(args);
      EXPECT_EQ(run.exit_code, kExitSuccess) << run.err;
      std::istringstream lines(run.out);
      std::size_t count = 0;
      for (std::string line; std::getline(lines, line); ++count) {
        Json report = Json::parse(line);
        std::string key = report["file"].get<std::string>() + "#" + report["message"].dump();
        auto [known, inserted] = first_seen.emplace(key, report);
        if (!inserted) {
          EXPECT_EQ(report, known->second);
        }
      }
      EXPECT_EQ(count, std::size(expected));
    });
  } while (std::next_permutation(files.begin(), files.end()));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.file + " message " + std::to_string(e.message));
    const Json& report = first_seen[e.file + "#" + std::to_string(e.message)];
    EXPECT_EQ(report["spf_result"], e.spf_result);
    EXPECT_EQ(report["spf"], e.spf);
    EXPECT_EQ(report["caller_id_result"], e.caller_id_result);
  }
}

}  // namespace
}  // namespace kalvora::cli

namespace kalvora::cli {
namespace {

// The DKIM and DMARC lines of a signed message and of its copy with a
// changed body, alone and in one mbox file; the key and the policy are
// dmarc.example's.
TEST(AnalyzeLab, DkimAndDmarcOfEachMessage) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::unbound(), [&] {
    Json signed_report = analysed("dkim_signed.eml");
    ASSERT_EQ(signed_report["dkim"].size(), 1u) << signed_report.dump();
    EXPECT_EQ(signed_report["dkim"][0]["result"], "pass") << signed_report.dump();
    EXPECT_EQ(signed_report["dkim"][0]["domain"], "dmarc.example");
    EXPECT_EQ(signed_report["dmarc"]["result"], "pass");
    EXPECT_EQ(signed_report["dmarc"]["dkim_aligned"], true);
    Json changed = analysed("dkim_changed.eml");
    EXPECT_EQ(changed["dkim"][0]["result"], "fail") << changed.dump();
    EXPECT_EQ(changed["dmarc"]["result"], "fail");
    EXPECT_EQ(changed["dmarc"]["disposition"], "reject");

    ToolRun plain = run_tool({"analyze", messages + "dkim_two.mbox"});
    EXPECT_EQ(plain.exit_code, kExitSuccess) << plain.err;
    const std::string pass_lines =
        "  DKIM              pass d=dmarc.example s=rsa2048\n"
        "  DMARC             pass for dmarc.example (policy reject, disposition none)\n";
    const std::string fail_line = "  DMARC             fail for dmarc.example (policy reject, disposition reject)\n";
    std::size_t first = plain.out.find(pass_lines);
    EXPECT_NE(first, std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find(fail_line, first), std::string::npos) << plain.out;
  });
}

}  // namespace
}  // namespace kalvora::cli
