/*
 * Checks the policy service's conversation from bytes to answer. PolicyReader takes raw bytes
 * through append and hands out requests through next, which is called until it stops returning a
 * request; read_question then turns the attributes into a question, and policy_action words a
 * decision as an action for Postfix. The tests take these steps separately, with attributes,
 * configurations and decisions filled in by hand. A reader keeps unfinished input between calls,
 * so the tests build a new one for each input or piece size.
 */
#include <gtest/gtest.h>

#include "policyd/policy_protocol.h"
#include "support/case_name.h"

namespace kalvora::mta {
namespace {

// One complete request of 164 bytes: a name=value pair on each line, closed by the empty line that
// the last two line feeds make.
constexpr const char* request_text =
    "request=smtpd_access_policy\nprotocol_state=RCPT\nclient_address=192.0.2.1\n"
    "client_name=unknown\nhelo_name=mx.example.org\nsender=a@example.org\nrecipient=b@example.net\n\n";

TEST(PolicyReader, ReadsRequestsInAnyPieces) {
  const std::string text = std::string(request_text) + request_text;
  // Single bytes split every line. Pieces of 7 do not divide 164, so the 24th holds the end of the
  // first request and the start of the second. With 4096 both requests arrive in one append.
  for (std::size_t piece : {1u, 7u, 4096u}) {
    PolicyReader reader(2048, 100);
    int requests = 0;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      reader.append(std::string_view(text).substr(at, piece));
      // These are new for every piece, so what was read of an unfinished request has to be kept in
      // the reader.
      PolicyAttributes attributes;
      std::string error;
      PolicyReader::Status status;
      // One append may complete more than one request, so next is asked until it has no further
      // one. Calling it once per append would miss the second request of the 4096 pass.
      while ((status = reader.next(attributes, error)) == PolicyReader::Status::request) {
        ++requests;
        EXPECT_EQ(attributes["client_address"], "192.0.2.1");
        EXPECT_EQ(attributes["sender"], "a@example.org");
      }
      ASSERT_EQ(status, PolicyReader::Status::need_more) << error;
    }
    EXPECT_EQ(requests, 2) << "pieces of " << piece;
    EXPECT_FALSE(reader.in_request());
  }
}

// The input is a std::string and not a C string because one row holds a zero byte.
struct BadInput {
  std::string bytes;
  const char* error_part;
};

class PolicyReaderErrors : public testing::TestWithParam<BadInput> {};

TEST_P(PolicyReaderErrors, EndTheConnection) {
  // The limits are 64 characters for a line and 4 attributes for a request, small enough for short
  // rows to pass them.
  PolicyReader reader(64, 4);
  reader.append(GetParam().bytes);
  PolicyAttributes attributes;
  std::string error;
  EXPECT_EQ(reader.next(attributes, error), PolicyReader::Status::error);
  EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
}

// The row with a zero byte gives its length of 12, since a string built from the bare literal
// would end at that byte. "=value" has an equals sign but no name, and is refused like a line
// without one. The five attributes exceed the limit of 4 by one.
INSTANTIATE_TEST_SUITE_P(
    Table, PolicyReaderErrors,
    testing::Values(BadInput{"sender=" + std::string(100, 'a') + "\n\n", "longer than 64"},
                    // No line end ever comes: the line is refused once it is too long.
                    BadInput{std::string(65, 'a'), "longer than 64"},
                    BadInput{"request=smtpd_access_policy\nno equals sign\n\n", "without name=value"},
                    BadInput{"=value\n\n", "without name=value"},
                    BadInput{std::string("sender=a\0b\n\n", 12), "control or binary"},
                    BadInput{"sender=\x1b[31m\n\n", "control or binary"},
                    BadInput{"a=1\nb=2\nc=3\nd=4\ne=5\n\n", "more than 4"}, BadInput{"\n", "empty request"}),
    kalvora::test::named_by([](const BadInput& c) { return std::string(c.error_part); }));

// The first line is complete and the second is cut off, so there is neither a request nor an
// error. This is the counterpart of the first test, where in_request is false once the closing
// empty line has been read.
TEST(PolicyReader, HalfARequestIsInRequest) {
  PolicyReader reader(2048, 100);
  reader.append("request=smtpd_access_policy\nsender=a");
  PolicyAttributes attributes;
  std::string error;
  EXPECT_EQ(reader.next(attributes, error), PolicyReader::Status::need_more);
  EXPECT_TRUE(reader.in_request());
}

struct StateCase {
  const char* configured;
  const char* state;
  bool judge;
};

class PolicyStates : public testing::TestWithParam<StateCase> {};

TEST_P(PolicyStates, JudgeOnlyTheConfiguredState) {
  Config config;
  config.protocol_state = GetParam().configured;
  PolicyAttributes attributes{{"request", "smtpd_access_policy"}, {"protocol_state", GetParam().state}};
  PolicyQuestion question;
  std::string error;
  // A state other than the configured one is no error: the question is still read, and judge alone
  // tells that it is not to be decided.
  ASSERT_TRUE(read_question(attributes, config, question, error));
  EXPECT_EQ(question.judge, GetParam().judge);
}

// MAIL occurs under two configurations and RCPT is configured in several rows, so the test name
// joins both values to tell the rows apart.
INSTANTIATE_TEST_SUITE_P(Table, PolicyStates,
                         testing::Values(StateCase{"RCPT", "RCPT", true}, StateCase{"RCPT", "MAIL", false},
                                         StateCase{"RCPT", "END-OF-MESSAGE", false},
                                         StateCase{"MAIL", "MAIL", true}, StateCase{"RCPT", "DATA", false}),
    kalvora::test::named_by([](const StateCase& c) { return std::string(std::string(c.state) + " when " + c.configured); }));

TEST(PolicyAnswers, ActionsInPostfixTerms) {
  Config config;
  config.on_blocklisted = Action{ActionKind::reject, 550, "5.7.1", "Listed"};
  config.on_timeout = Action{ActionKind::defer, 451, "4.4.3", "Later"};
  config.on_allowlisted = Action{ActionKind::accept};
  config.on_pass = Action{ActionKind::pass};
  config.on_spf_fail = Action{ActionKind::header};
  Request request;
  request.client_address = "192.0.2.1";
  request.sender = "a@example.org";
  Decision decision;
  // Sets the outcome in the shared decision before asking, so the calls below differ in nothing
  // but the outcome.
  const auto action = [&](Outcome outcome) {
    decision.outcome = outcome;
    return policy_action(config, decision, request);
  };
  EXPECT_EQ(action(Outcome::blocklisted), "550 5.7.1 Listed");
  EXPECT_EQ(action(Outcome::timeout), "451 4.4.3 Later");
  EXPECT_EQ(action(Outcome::allowlisted), "OK");
  EXPECT_EQ(action(Outcome::pass), "DUNNO");
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix
  // and leaves the rest of the header value open.
  EXPECT_EQ(action(Outcome::spf_fail).rfind("PREPEND X-Kalvora-Verdict: spf_fail; ", 0), 0u);
  EXPECT_EQ(policy_answer("DUNNO"), "action=DUNNO\n\n");
}

// The Received-SPF field of an RFC 7208 verdict goes on the answer's one
// line, unfolded; where that line would pass 998 characters, or the field
// is turned off, the verdict header is prepended instead.
TEST(PolicyAnswers, ReceivedSpfUnfoldedOnOneLineOrTheVerdictHeader) {
  // No action is set for a softfail, so the test relies on the default being one that adds a
  // header.
  Config config;
  config.spf = SpfMode::rfc7208;
  Request request;
  request.client_address = "192.0.2.1";
  request.sender = "a@example.org";
  Decision decision;
  decision.outcome = Outcome::spf_softfail;
  decision.spf = "softfail";
  decision.received_spf_field = "Received-SPF: softfail (mx: domain of a@example.org discourages use of\r\n"
                                "\t192.0.2.1 as sender) client-ip=192.0.2.1;";
  EXPECT_EQ(policy_action(config, decision, request),
            "PREPEND Received-SPF: softfail (mx: domain of a@example.org discourages use of 192.0.2.1 as sender)"
            " client-ip=192.0.2.1;");
  // The field is 24 + 990 + 1 = 1015 characters long, over 998 even before "PREPEND " is added.
  decision.received_spf_field = "Received-SPF: softfail (" + std::string(990, 'x') + ")";
  EXPECT_EQ(policy_action(config, decision, request).rfind("PREPEND X-Kalvora-Verdict: spf_softfail; ", 0), 0u);
  // This field is short enough to fit, so the switch on the next line is the sole reason for the
  // verdict header here.
  decision.received_spf_field = "Received-SPF: softfail";
  config.received_spf = false;
  EXPECT_EQ(policy_action(config, decision, request).rfind("PREPEND X-Kalvora-Verdict: spf_softfail; ", 0), 0u);
}

// A reject names the domain's explanation where its text asks for it.
TEST(PolicyAnswers, RejectTextCarriesTheExplanation) {
  Config config;
  config.on_spf_fail = Action{ActionKind::reject, 550, "5.7.23", "SPF: {explanation}"};
  Request request;
  request.client_address = "192.0.2.1";
  Decision decision;
  decision.outcome = Outcome::spf_fail;
  decision.spf = "fail";
  decision.spf_explanation = "192.0.2.1 may not send\r\nfor example.org";
  // CR and LF each become "?". Left in, the line feed would end the action line in the middle of
  // the reply text.
  EXPECT_EQ(policy_action(config, decision, request), "550 5.7.23 SPF: 192.0.2.1 may not send??for example.org");
}

}  // namespace
}  // namespace kalvora::mta
