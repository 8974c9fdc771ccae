// kalvora dmarc FILE --client-ip IP --mail-from ADDR --helo NAME: the exit
// status of each result, the two forms of output, and its usage errors. The
// lab's zone dmarc.example answers; skipped outside tests/lab/with-lab,
// apart from the usage errors.

#include <gtest/gtest.h>

#include <string>

#include "diagnosis.h"
#include "integration/lab.h"
#include "json_bytes.h"
#include "tool_run.h"

namespace kalvora::cli {
namespace {

// The message is unsigned, so DKIM can't contribute a pass and the result rests on SPF and its
// alignment with this From domain.
std::string message_from(const std::string& from) {
  return "From: <" + from + ">\r\nTo: <b@example.org>\r\nSubject: x\r\n\r\nBody.\r\n";
}

// The client address and HELO name stay fixed, so a result varies only with the two addresses.
// "--json" goes in front because it is an option of the tool and precedes the command word.
ToolRun check(const std::string& from, const std::string& mail_from, bool json = false) {
  std::vector<std::string> args = {"dmarc", "-", "--client-ip", "127.0.0.20", "--mail-from", mail_from,
                                   "--helo", "mail.dmarc.example"};
  if (json) args.insert(args.begin(), "--json");
  return run_tool(args, message_from(from));
}

// The first two cases share an envelope sender for which SPF passes. bounce.dmarc.example is
// accepted for dmarc.example but not for strict.dmarc.example, so only the second fails. A domain
// without a policy, "none", also exits with the failure status: success is kept for a pass.
TEST(DmarcCommand, ExitStatusOfEachResult) {
  KALVORA_NEEDS_LAB();
  struct Case {
    const char* from;
    const char* mail_from;
    int exit_code;
    const char* first_line;
  } cases[] = {
      {"a@dmarc.example", "b@bounce.dmarc.example", kExitSuccess, "pass (policy reject, disposition none)"},
      {"a@strict.dmarc.example", "b@bounce.dmarc.example", kExitFailure, "fail (policy reject, disposition reject)"},
      {"a@nowhere.example", "b@bounce.dmarc.example", kExitFailure, "none"},
      {"a@broken.dmarc.example", "b@bounce.dmarc.example", kExitFailure, "permerror"},
  };
  for (const Case& c : cases) {
    lab::on_thread_using(lab::unbound(), [&] {
      ToolRun run = check(c.from, c.mail_from);
      EXPECT_EQ(run.exit_code, c.exit_code) << c.from << ": " << run.out << run.err;
      // The whole first line is compared, not a prefix, so "none" and "permerror" must stand
      // without a policy in brackets.
      EXPECT_EQ(run.out.substr(0, run.out.find('\n')), c.first_line) << run.out;
    });
  }
  lab::on_thread_using({lab::unbound().resolv_conf, lab::lab_variable("KALVORA_LAB_SHORT_TIMEOUT_DIR")}, [&] {
    ToolRun run = check("a@x.quiet.dmarc.example", "b@bounce.dmarc.example");
    // An unanswered policy query has its own status, so a script can tell "try again later" from a
    // definite failure.
    EXPECT_EQ(run.exit_code, kExitNoReply) << run.out;
    EXPECT_EQ(run.out.rfind("temperror\n", 0), 0u) << run.out;
  });
}

TEST(DmarcCommand, PlainAndJsonOutput) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::unbound(), [&] {
    ToolRun plain = check("a@strict.dmarc.example", "b@bounce.dmarc.example");
    // One search string spans several lines, so their order and adjacency are tested too. SPF
    // passes here although the result is a fail: the domain that passed is not the one in From.
    EXPECT_NE(plain.out.find("from domain: strict.dmarc.example\npolicy domain: strict.dmarc.example\n"
                             "spf: pass for bounce.dmarc.example\ndkim: none\nAuthentication-Results: "),
              std::string::npos)
        << plain.out;
    EXPECT_NE(plain.out.find("dmarc=fail (p=reject"), std::string::npos) << plain.out;
    ToolRun json = check("a@dmarc.example", "b@bounce.dmarc.example", true);
    // Stops here on a failed run, before output that may not be JSON is parsed.
    ASSERT_EQ(json.exit_code, kExitSuccess) << json.err;
    Json object = Json::parse(json.out);
    EXPECT_EQ(object["result"], "pass");
    EXPECT_EQ(object["policy"], "reject");
    EXPECT_EQ(object["disposition"], "none");
    EXPECT_EQ(object["from_domain"], "dmarc.example");
    // The same SPF pass counts here, since bounce.dmarc.example lies below the From domain
    // dmarc.example.
    EXPECT_EQ(object["spf_aligned"], true);
    EXPECT_EQ(object["spf"]["result"], "pass");
    // The key is present as an array even though the message carries no signature.
    EXPECT_TRUE(object["dkim"].is_array());
    EXPECT_EQ(object["authentication_results"].get<std::string>().rfind("Authentication-Results: ", 0), 0u);
  });
}

// Where several things are wrong, the table also fixes which one is reported: "dmarc" alone lacks
// every option, yet the error names FILE, and a second file is refused before the missing
// --mail-from is noticed. An empty --mail-from counts as given, because a bounce has an empty
// sender; leaving the option out is the error.
TEST(DmarcCommand, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* error_part;
  } cases[] = {
      {{"dmarc"}, "FILE is missing"},
      {{"dmarc", "-", "--mail-from", "", "--helo", "h"}, "--client-ip is missing"},
      {{"dmarc", "-", "--client-ip", "999.1.1.1", "--mail-from", "", "--helo", "h"}, "no IPv4 or IPv6"},
      {{"dmarc", "-", "--client-ip", "192.0.2.1", "--helo", "h"}, "--mail-from is missing"},
      {{"dmarc", "-", "--client-ip", "192.0.2.1", "--mail-from", "a@b.example"}, "--helo is missing"},
      {{"dmarc", "-", "--client-ip"}, "needs a value"},
      {{"dmarc", "a.eml", "b.eml", "--client-ip", "192.0.2.1"}, "unexpected argument"},
      {{"dmarc", "-", "--colour", "blue"}, "unexpected argument"},
  };
  for (const Case& c : cases) {
    ToolRun run = run_tool(c.args);
    EXPECT_EQ(run.exit_code, kExitUsage) << c.error_part;
    EXPECT_NE(run.err.find(c.error_part), std::string::npos) << run.err;
  }
  // All options are valid here, so only the unreadable file is left to fail. That gives the
  // failure status, not the usage one, with the path in the message.
  ToolRun missing = run_tool({"dmarc", "/nonexistent/message.eml", "--client-ip", "192.0.2.1", "--mail-from", "",
                              "--helo", "h"});
  EXPECT_EQ(missing.exit_code, kExitFailure);
  EXPECT_NE(missing.err.find("/nonexistent/message.eml"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kalvora::cli
