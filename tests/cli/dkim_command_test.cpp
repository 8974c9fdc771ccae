// kalvora dkim FILE: the exit status of each outcome, the two forms of
// output, and its usage errors. The keys are the lab's (dkim.example);
// skipped outside tests/lab/with-lab, apart from what asks no question.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "diagnosis.h"
#include "dkim_command.h"
#include "integration/lab.h"
#include "json_bytes.h"
#include "message_file.h"
#include "support/dkim_test_signer.h"
#include "tool_run.h"

namespace kalvora::cli {
namespace {

using dkim::testing::SigningRequest;

// The body is 8 bytes with its CRLF; the test of a partly signed body counts on that.
const std::string message =
    "From: Alice <alice@dkim.example>\r\n"
    "To: Bob <bob@example.net>\r\n"
    "Subject: tool\r\n"
    "\r\n"
    "Hello.\r\n";

// Text that already carries a signature gets a further one, which is how the tests build messages
// with two.
std::string signed_by(const std::string& domain, const std::string& text = message) {
  SigningRequest request;
  request.domain = domain;
  return dkim::testing::signed_message(text, request);
}

TEST(DkimCommand, ExitStatusOfEachOutcome) {
  KALVORA_NEEDS_LAB();
  std::string good = signed_by("dkim.example");
  std::string changed = good;
  // Done after signing and with a word of equal length, so the headers and the body's size still
  // match and only the body's content differs from what was signed.
  changed.replace(changed.find("Hello."), 6, "Hullo.");
  struct Case {
    std::string label;
    std::string input;
    int exit_code;
  };
  // One failing signature is enough for the failure status, even beside one that passes, and so is
  // having no signature at all.
  const Case cases[] = {
      {"pass", good, kExitSuccess},
      {"both pass", signed_by("dkim.example", good), kExitSuccess},
      {"body changed", changed, kExitFailure},
      {"one of two fails", signed_by("nowhere.example", good), kExitFailure},
      {"unsigned", message, kExitFailure},
  };
  for (const Case& c : cases) {
    lab::on_thread_using(lab::unbound(), [&] {
      ToolRun run = run_tool({"dkim", "-"}, c.input);
      EXPECT_EQ(run.exit_code, c.exit_code) << c.label << ": " << run.out << run.err;
    });
  }
  // A key server that never answers: try again later, even beside a failure.
  lab::Resolver short_waits{lab::lab_variable("KALVORA_LAB_UNBOUND_RESOLV_CONF"),
                       lab::lab_variable("KALVORA_LAB_SHORT_TIMEOUT_DIR")};
  lab::on_thread_using(short_waits, [&] {
    // The changed body breaks the first signature, while the second is made over the changed text
    // and waits for a key that doesn't come. The missing reply decides the status. Without a FILE
    // the command reads standard input, as it does for "-".
    ToolRun run = run_tool({"dkim"}, signed_by("quiet.dkim.example", changed));
    EXPECT_EQ(run.exit_code, kExitNoReply) << run.out;
  });
}

TEST(DkimCommand, PlainAndJsonOutput) {
  KALVORA_NEEDS_LAB();
  SigningRequest request;
  // Signs only the first 3 of the 8 body bytes, which leaves the 5 that both forms of output must
  // report.
  request.length = 3;
  std::string text = dkim::testing::signed_message(message, request);
  std::string path = lab::lab_variable("KALVORA_LAB_DIR") + "/dkim-command.eml";
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // tool opens it. Binary mode keeps the CRLFs as they were signed.
  std::ofstream(path, std::ios::binary) << text;
  lab::on_thread_using(lab::unbound(), [&] {
    ToolRun plain = run_tool({"dkim", path});
    EXPECT_EQ(plain.exit_code, kExitSuccess) << plain.err;
    // rfind from position 0 tests for a prefix. It ends at "header.b=" because the value after it
    // depends on the signature.
    EXPECT_EQ(plain.out.rfind("pass\nsignature 1: pass (signature verified)\n"
                              "  d=dkim.example s=rsa2048 i=@dkim.example a=rsa-sha256 header.b=",
                              0),
              0u)
        << plain.out;
    EXPECT_NE(plain.out.find("  l= leaves 5 bytes of the body unsigned\n"), std::string::npos) << plain.out;

    ToolRun json = run_tool({"--json", "dkim", path});
    EXPECT_EQ(json.exit_code, kExitSuccess);
    Json object = Json::parse(json.out);
    EXPECT_EQ(object["result"], "pass");
    ASSERT_EQ(object["signatures"].size(), 1u);
    const Json& signature = object["signatures"][0];
    EXPECT_EQ(signature["domain"], "dkim.example");
    EXPECT_EQ(signature["selector"], "rsa2048");
    EXPECT_EQ(signature["result"], "pass");
    EXPECT_EQ(signature["checked"], true);
    EXPECT_EQ(signature["unsigned_body_bytes"], 5);
    // Only a shortened piece of the signature's b= value is shown, and its length is fixed.
    EXPECT_EQ(signature["header_b"].get<std::string>().size(), header_b_length);
  });
}

// "\xc2\x9b" is the UTF-8 form of U+009B, which terminals may take as the start of a control
// sequence; with "[2J" it could clear the screen. Each of the two bytes must come out as "?". No
// lab is needed, because rsa-sha1 is refused without asking for a key.
TEST(DkimCommand, HostileValuesAreShownWithoutControlCharacters) {
  std::string forged =
      "DKIM-Signature: v=1; a=rsa-sha1; d=evil\xc2\x9b[2J.example; s=s; h=from; bh=aGk=; b=aGk=\r\n" +
      message;
  ToolRun run = run_tool({"dkim"}, forged);
  EXPECT_EQ(run.exit_code, kExitFailure);
  EXPECT_EQ(run.out.find('\x9b'), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("d=evil??[2J.example"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("permerror (rsa-sha1 not accepted)"), std::string::npos) << run.out;
}

TEST(DkimCommand, UsageAndUnreadableInput) {
  ToolRun two = run_tool({"dkim", "a.eml", "b.eml"});
  EXPECT_EQ(two.exit_code, kExitUsage);
  EXPECT_NE(two.err.find("kalvora: dkim takes one FILE"), std::string::npos);
  // A file that can't be read is a failure, not a usage error, because the command line itself was
  // well formed.
  ToolRun missing = run_tool({"dkim", "/nonexistent/message.eml"});
  EXPECT_EQ(missing.exit_code, kExitFailure);
  EXPECT_NE(missing.err.find("/nonexistent/message.eml: "), std::string::npos) << missing.err;
  // One byte over the limit, the smallest input that must be refused for its size.
  ToolRun huge = run_tool({"dkim"}, std::string(max_message_bytes + 1, 'x'));
  EXPECT_EQ(huge.exit_code, kExitFailure);
  EXPECT_NE(huge.err.find("larger than 64 MiB"), std::string::npos);
}

}  // namespace
}  // namespace kalvora::cli
