// kalvora spf IP SENDER [HELO]: the exit status of each result, the two
// forms of output, and its usage errors. The lab's zone checkhost.example
// answers; skipped outside tests/lab/with-lab, apart from the usage errors.

#include <gtest/gtest.h>

#include <string>

#include "integration/lab.h"
#include "json_bytes.h"
#include "spf_command.h"
#include "tool_run.h"

namespace kalvora::cli {
namespace {

// Each row runs on a thread set up for the lab's Unbound. The fail, softfail, neutral, none and
// permerror rows share one address, so only the sender's domain can account for their different
// exit statuses.
TEST(SpfCommand, ExitStatusOfEachResultAsSpfquery) {
  KALVORA_NEEDS_LAB();
  struct Case {
    const char* ip;
    const char* sender;
    int exit_code;
  };
  const Case cases[] = {
      {"203.0.113.5", "a@pass.checkhost.example", kExitSpfPass},
      {"198.51.100.1", "a@fail.checkhost.example", kExitSpfFail},
      {"198.51.100.1", "a@softfail.checkhost.example", kExitSpfSoftfail},
      {"198.51.100.1", "a@neutral.checkhost.example", kExitSpfNeutral},
      {"198.51.100.1", "a@missing.checkhost.example", kExitSpfNone},
      {"198.51.100.1", "a@twice.checkhost.example", kExitSpfPermerror},
  };
  for (const Case& c : cases) {
    // A thread per row keeps what one lookup remembered for its thread from answering the next
    // row.
    lab::on_thread_using(lab::unbound(), [&] {
      ToolRun run = run_tool({"spf", c.ip, c.sender, "helo.checkhost.example"});
      EXPECT_EQ(run.exit_code, c.exit_code) << c.sender << ": " << run.out << run.err;
    });
  }
  // Address and sender are those of the pass row above, so the silent server alone turns the pass
  // into a temporary error. Leaving out the HELO also runs the two-argument form.
  lab::on_thread_using(lab::silent(), [&] {
    ToolRun run = run_tool({"spf", "203.0.113.5", "a@pass.checkhost.example"});
    EXPECT_EQ(run.exit_code, kExitSpfTemperror) << run.out;
  });
}

TEST(SpfCommand, PlainAndJsonOutput) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::unbound(), [&] {
    ToolRun plain = run_tool({"spf", "198.51.100.1", "a@fail.checkhost.example", "h.example"});
    // rfind with position 0 can match only at the start, so a result of 0 means that the output
    // begins with this text. The prefix stops at the open parenthesis, which leaves the wording of
    // the field's comment free.
    EXPECT_EQ(plain.out.rfind("fail\nmechanism: -all\ndomain: fail.checkhost.example\n"
                              "explanation: 198.51.100.1 is not one of fail.checkhost.example's "
                              "senders\nReceived-SPF: fail (",
                              0),
              0u)
        << plain.out;
    // The lines of the report end in LF, but a header field ends in CRLF, hence the \r\n before
    // the second field.
    EXPECT_NE(plain.out.find("\r\nAuthentication-Results: "), std::string::npos);

    ToolRun json = run_tool({"--json", "spf", "2001:db8:5::21", "a@mx.checkhost.example"});
    EXPECT_EQ(json.exit_code, kExitSpfPass);
    Json object = Json::parse(json.out);
    EXPECT_EQ(object["result"], "pass");
    EXPECT_EQ(object["mechanism"], "mx");
    // The arguments come back as given, and the omitted HELO adds no third element.
    EXPECT_EQ(object["args"], Json::array({"2001:db8:5::21", "a@mx.checkhost.example"}));
  });
}

// These rows need no lab. They cover too few arguments, one too many, an octet above 255 and a
// host name where an address belongs.
TEST(SpfCommand, UsageErrorsHaveNoResultsNumber) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"spf"}, {"spf", "192.0.2.1"}, {"spf", "192.0.2.1", "a@b.example", "h", "extra"},
           {"spf", "192.0.2.300", "a@b.example"}, {"spf", "host.example", "a@b.example"}}) {
    ToolRun run = run_tool(args);
    EXPECT_EQ(run.exit_code, kExitSpfTrouble) << args.size();
    // The message goes to the error stream alone, so a script reading standard output never finds
    // half a result there.
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("kalvora: spf"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace kalvora::cli
