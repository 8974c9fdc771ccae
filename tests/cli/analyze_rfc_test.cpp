// kalvora analyze --rfc: RFC 7208's check_host verdict for the envelope
// beside the legacy SPF verdict, the MAIL FROM and HELO name it is given,
// and the header fields it would add; against the lab's zone checkhost.example where servers are needed.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analyze.h"
#include "integration/lab.h"
#include "tool_run.h"

namespace kalvora::cli {
namespace {

// A null helo stands for a name of 255 letters 'a', which the loop builds, since a pointer into a
// temporary string would dangle. An empty helo means that no name is expected. The header is a
// std::string because the length cases are put together at run time.
struct HeloCase {
  const char* label;
  std::string header;
  const char* helo;
};

// The HELO name comes from the hop that gave the client address,
// 203.0.113.9 here.
TEST(AnalyzeRfc, TheHeloIsTheFromNameOfTheClientsReceivedHop) {
  const HeloCase cases[] = {
      {"a name and the server's own look-up",
       "Received: from relay.example (relay.example [203.0.113.9])\r\n\tby mx; date\r\n\r\n",
       "relay.example"},
      {"the first of two fields that hold the address",
       "Received: from near.example ([203.0.113.9]) by mx\r\n"
       "Received: from far.example ([203.0.113.9]) by near\r\n\r\n",
       "near.example"},
      {"a content filter's hop above it",
       "Received: from localhost (localhost [127.0.0.1])\r\n\tby mx.example (Postfix)\r\n"
       "Received: from relay.example (relay.example [203.0.113.9])\r\n\tby mx.example\r\n\r\n",
       "relay.example"},
      {"an address that only begins as the client's is another hop",
       "Received: from other.example ([203.0.113.90]) by mx\r\n"
       "Received: from right.example ([203.0.113.9]) by other\r\n\r\n",
       "right.example"},
      {"Exim: an address literal and the HELO name in a comment",
       "Received: from [203.0.113.9] (helo=mx.hosting.example)\r\n\tby mx with esmtp\r\n\r\n",
       "mx.hosting.example"},
      {"Exim: the name found and the HELO name beside the address",
       "Received: from host.hosting.example ([203.0.113.9] helo=MX.Hosting.Example)\r\n"
       "\tby mx with esmtp\r\n\r\n",
       "MX.Hosting.Example"},
      {"Exim: a HELO name that was the name found",
       "Received: from mx.hosting.example ([203.0.113.9])\r\n\tby mx with esmtp\r\n\r\n",
       "mx.hosting.example"},
      {"a helo= after by is not the client's",
       "Received: from relay.example ([203.0.113.9]) by mx (helo=mine.example)\r\n\r\n",
       "relay.example"},
      {"the field name in any letter case", "RECEIVED:from Shout.Example ([203.0.113.9])\r\n\r\n",
       "Shout.Example"},
      {"a folded field", "Received:\r\n from folded.example\r\n\t([203.0.113.9]) by mx\r\n\r\n",
       "folded.example"},
      {"the name ends at a parenthesis", "Received: from tight.example(x [203.0.113.9])\r\n\r\n",
       "tight.example"},
      {"the name ends at a semicolon", "Received: from semi.example; [203.0.113.9]\r\n\r\n",
       "semi.example"},
      {"bare LF line ends", "Received: from lf.example [203.0.113.9] by mx\n\n", "lf.example"},
      {"an address literal is what the client said", "Received: from [203.0.113.9] by mx\r\n\r\n",
       "[203.0.113.9]"},
      {"no from: a local submission", "Received: by mx.example [203.0.113.9]\r\n\r\n", ""},
      {"from without a name", "Received: from\r\n\r\n", ""},
      {"from is not the first word", "Received: by mx from other.example [203.0.113.9]\r\n\r\n",
       ""},
      {"no Received field holds the address",
       "Received: from near.example ([10.0.0.1]) by mx\r\nX-Originating-IP: 203.0.113.9\r\n\r\n",
       ""},
      {"no Received field", "From: a@example.com\r\n\r\n", ""},
      {"a Received field in the body is not read",
       "From: a@example.com\r\n\r\nReceived: from body.example [203.0.113.9]\r\n", ""},
      {"a field whose name only begins so",
       "Received-SPF: pass (203.0.113.9)\r\nX: y\r\n\r\n", ""},
      {"a name of control bytes", "Received: from bad\x01name.example [203.0.113.9]\r\n\r\n", ""},
      {"a helo= name of control bytes",
       "Received: from [203.0.113.9] (helo=bad\x01name.example)\r\n\r\n", ""},
      {"a name longer than 255 bytes",
       "Received: from " + std::string(256, 'a') + " [203.0.113.9] by mx\r\n\r\n", ""},
      {"a name of 255 bytes",
       "Received: from " + std::string(255, 'a') + " [203.0.113.9] by mx\r\n\r\n", nullptr},
  };
  for (const HeloCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The null check must come first, as constructing a std::string from a null pointer is
    // undefined.
    std::string expected = c.helo ? std::string(c.helo) : std::string(255, 'a');
    EXPECT_EQ(helo_of_hop(c.header, "203.0.113.9"), expected);
  }
}

// The reverse path the delivering server recorded; nothing when the
// message holds none that can be read.
TEST(AnalyzeRfc, TheMailFromIsTheReturnPath) {
  // The optional keeps two outcomes apart that would look alike as plain strings: "" is the null
  // sender written as <>, and nullopt means that no reverse path could be read.
  struct Case {
    std::string header;
    std::optional<std::string> mail_from;
  };
  // "@example.com" is 12 bytes, so 242 letters before it make an address of 254 bytes, which is
  // accepted, and 243 make 255, which is refused. The literal with \x01 is split in two because a
  // hex escape takes in all hex digits that follow, and the "b" would become part of it.
  const Case cases[] = {
      {"Return-Path: <a@example.com>\r\nFrom: b@example.org\r\n\r\n", "a@example.com"},
      {"Return-Path: <>\r\n\r\n", ""},
      {"return-path:  a@example.com \r\n\r\n", "a@example.com"},
      {"Return-Path: <first@example.com>\r\nReturn-Path: <second@example.com>\r\n\r\n",
       "first@example.com"},
      {"Return-Path:\r\n <folded@example.com>\r\n\r\n", "folded@example.com"},
      {"From: b@example.org\r\n\r\n", std::nullopt},
      {"From: b@example.org\r\n\r\nReturn-Path: <body@example.com>\r\n", std::nullopt},
      {"Return-Path: <unclosed@example.com\r\n\r\n", std::nullopt},
      {"Return-Path:   \r\n\r\n", std::nullopt},
      {"Return-Path: <a b@example.com>\r\n\r\n", std::nullopt},
      {"Return-Path: <a\x01" "b@example.com>\r\n\r\n", std::nullopt},
      {"Return-Path: <" + std::string(243, 'a') + "@example.com>\r\n\r\n", std::nullopt},
      {"Return-Path: <" + std::string(242, 'a') + "@example.com>\r\n\r\n",
       std::string(242, 'a') + "@example.com"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters, so that the cases with more than 240 letters do not flood the trace.
    SCOPED_TRACE(c.header.substr(0, 60));
    EXPECT_EQ(envelope_sender_of(c.header), c.mail_from);
  }
}

// A message as delivered: the reverse path recorded in Return-Path, and
// the same address in From:.
std::string message_from(const std::string& sender, const std::string& address) {
  // The reverse path and the From: address are the same, so both verdict families judge one domain
  // and a difference between them comes from the rules, not from the identity. The bracketed
  // address makes this hop the client's, and its "from" name is the HELO name that the tests below
  // expect, helo.checkhost.example.
  return "Return-Path: <" + sender + ">\r\n"
         "Received: from helo.checkhost.example (relay [" + address +
         "])\r\n\tby mx.corp.example.com; Thu, 24 Dec 2026 10:00:00 +0000\r\n"
         "From: <" + sender + ">\r\nSubject: a test\r\n\r\n";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A header field with its folds (CRLF and a tab) made single spaces.
std::string unfolded(std::string field) {
  // The condition assigns fold before anything reads it. A replacement turns three bytes into one
  // space and cannot form a new fold, so searching again from the start comes to an end:
  // "a;\r\n\tb" becomes "a; b".
  for (std::size_t fold; (fold = field.find("\r\n\t")) != std::string::npos;)
    field.replace(fold, 3, " ");
  return field;
}

// The fixtures as delivered: a list post whose From: domain fails where the
// list's bounce address passes, and an Exim bounce with the null sender,
// judged as the HELO identity. The legacy verdict keeps the responsible
// sender, the From: address.
TEST(AnalyzeRfc, JudgesTheEnvelopeNotTheFromField) {
  KALVORA_NEEDS_LAB();
  // mail_from does double duty: it is the expected value, and when it is empty it also tells the
  // loop that the HELO identity must have been judged.
  struct Case {
    const char* file;
    const char* spf_result;
    const char* mail_from;
    const char* helo;
    const char* result;
    const char* received_spf_part;
    const char* authentication_results;
  };
  // In both rows the legacy verdict is reject and check_host's is pass, so a mix-up of the two
  // identities would show. The null sender's row expects smtp.helo in place of smtp.mailfrom, and
  // no envelope-from in the part that is searched for.
  const Case cases[] = {
      {"list_post.eml", "reject", "list-bounces+bob=corp.example.com@pass.checkhost.example",
       "lists.pass.checkhost.example", "pass",
       "envelope-from=\"list-bounces+bob=corp.example.com@pass.checkhost.example\"; "
       "helo=lists.pass.checkhost.example; ",
       "spf=pass smtp.mailfrom=list-bounces+bob=corp.example.com@pass.checkhost.example"},
      {"exim_bounce.eml", "reject", "", "pass.checkhost.example", "pass",
       "helo=pass.checkhost.example; ",
       "spf=pass smtp.helo=pass.checkhost.example"},
  };
  const std::string messages = std::string(KALVORA_TEST_DATA_DIR) + "/messages/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    lab::on_thread_using(lab::unbound(), [&] {
      ToolRun run = run_tool({"analyze", "--json", "--rfc", messages + c.file});
      // A reject is a finding of the analysis and not a failure of the run, so the exit code is
      // still success.
      EXPECT_EQ(run.exit_code, kExitSuccess) << run.err;
      Json report = Json::parse(run.out);
      EXPECT_EQ(report["spf_result"], c.spf_result);
      const Json& rfc = report["rfc"];
      EXPECT_EQ(rfc["mail_from"], c.mail_from);
      EXPECT_EQ(rfc["helo"], c.helo);
      EXPECT_EQ(rfc["result"], c.result) << rfc["problem"];
      // Folds are removed before the search because the expected part spans two items, and a line
      // break between envelope-from and helo would hide the match.
      std::string received = unfolded(rfc["received_spf"].get<std::string>());
      EXPECT_TRUE(contains(received, c.received_spf_part)) << received;
      // Comparing two Booleans checks both directions: identity=helo must be there for the null
      // sender and must be absent when there is a MAIL FROM.
      EXPECT_EQ(contains(received, "identity=helo;"), std::string(c.mail_from).empty())
          << received;
      EXPECT_FALSE(contains(received, "MAILER-DAEMON")) << received;
      std::string results = unfolded(rfc["authentication_results"].get<std::string>());
      EXPECT_TRUE(contains(results, c.authentication_results)) << results;
    });
  }
}

// mechanism is the term that decided the result, and it is empty where none did, as for none and
// permerror. explanation is empty unless the failing domain supplies a text.
struct RfcCase {
  const char* sender;
  const char* address;
  const char* spf_result;  // the legacy verdict beside it
  const char* result;
  const char* mechanism;
  const char* explanation;
};

// Where the two verdict families part, the report shows both: "?all" is
// a legacy reject and RFC neutral; two records or bad syntax a permerror.
TEST(AnalyzeRfc, ReportsCheckHostBesideTheLegacyVerdict) {
  KALVORA_NEEDS_LAB();
  const RfcCase cases[] = {
      {"a@pass.checkhost.example", "203.0.113.7", "accept", "pass", "ip4:203.0.113.0/24", ""},
      {"a@pass.checkhost.example", "198.51.100.7", "reject", "fail", "-all", ""},
      {"a@fail.checkhost.example", "203.0.113.7", "reject", "fail", "-all",
       "203.0.113.7 is not one of fail.checkhost.example's senders"},
      {"a@softfail.checkhost.example", "203.0.113.7", "reject", "softfail", "~all", ""},
      {"a@neutral.checkhost.example", "203.0.113.7", "reject", "neutral", "?all", ""},
      // For the legacy verdict "+all" allows nothing.
      {"a@badterm.checkhost.example", "203.0.113.7", "reject", "permerror", "", ""},
      {"a@nothing.checkhost.example", "203.0.113.7", "no_record", "none", "", ""},
      {"a@inc.checkhost.example", "203.0.113.7", "accept", "pass",
       "include:pass.checkhost.example", ""},
      {"a@incnone.checkhost.example", "203.0.113.7", "reject", "permerror", "", ""},
  };
  for (const RfcCase& c : cases) {
    SCOPED_TRACE(std::string(c.sender) + " from " + c.address);
    lab::on_thread_using(lab::unbound(), [&] {
      // No file is named, so the message is read from standard input.
      ToolRun run = run_tool({"analyze", "--json", "--rfc"}, message_from(c.sender, c.address));
      // A permerror is an answer too, and leaves the exit code at success.
      EXPECT_EQ(run.exit_code, kExitSuccess) << run.err;
      Json report = Json::parse(run.out);
      EXPECT_EQ(report["spf_result"], c.spf_result);
      const Json& rfc = report["rfc"];
      EXPECT_EQ(rfc["result"], c.result);
      EXPECT_EQ(rfc["helo"], "helo.checkhost.example");
      EXPECT_EQ(rfc["mechanism"], c.mechanism);
      EXPECT_EQ(rfc["explanation"], c.explanation);
      std::string received = unfolded(rfc["received_spf"].get<std::string>());
      // The blank after the result closes the word, so a longer result that starts the same way
      // would not pass.
      EXPECT_TRUE(received.starts_with(std::string("Received-SPF: ") + c.result + " ")) << received;
      EXPECT_TRUE(contains(received, "client-ip=" + std::string(c.address) + ";")) << received;
      EXPECT_TRUE(contains(received, "helo=helo.checkhost.example;")) << received;
      std::string results = unfolded(rfc["authentication_results"].get<std::string>());
      EXPECT_TRUE(results.starts_with("Authentication-Results: ")) << results;
      // The "; " before spf= and the text after the result tie the match to the whole word, so an
      // expected fail is not satisfied by spf=softfail.
      EXPECT_TRUE(
          contains(results, std::string("; spf=") + c.result + " smtp.mailfrom=" + c.sender))
          << results;
    });
  }
}

TEST(AnalyzeRfc, TheReportForPeopleNamesTheVerdictAndTheFields) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::unbound(), [] {
    ToolRun run = run_tool({"analyze", "--rfc"},
                           message_from("a@fail.checkhost.example", "203.0.113.7"));
    EXPECT_EQ(run.exit_code, kExitSuccess) << run.err;
    // The first six literals have no comma between them and form one string, so those lines must
    // stand together and in this order. The two added fields are matched by their beginnings, as
    // their remaining text is not fixed by this test.
    for (const char* line : {
             "  SPF               reject\n"
             "  RFC 7208 SPF      fail\n"
             "    MAIL FROM       <a@fail.checkhost.example>\n"
             "    HELO            helo.checkhost.example\n"
             "    decided by      -all in fail.checkhost.example\n"
             "    explanation     203.0.113.7 is not one of fail.checkhost.example's senders\n",
             "    adds            Received-SPF: fail (",
             "    adds            Authentication-Results: ",
         })
      EXPECT_TRUE(contains(run.out, line)) << line << "\n" << run.out;
    // A folded field is one line here.
    EXPECT_FALSE(contains(run.out, "\\x0")) << run.out;
    // A fold can leak in two ways, as an escape such as \x0d or as the raw byte, and neither check
    // would catch the other.
    EXPECT_FALSE(contains(run.out, "\r")) << run.out;
  });
}

TEST(AnalyzeRfc, WithoutSenderOrAddressNothingIsAsked) {
  struct Case {
    std::string header;
    const char* result;
    const char* words;
  };
  const Case cases[] = {
      {"Subject: no sender\r\n\r\n", "no_return_path", "not evaluated: no Return-Path"},
      {"Received: from x.example ([203.0.113.7])\r\nFrom: <a@pass.checkhost.example>\r\n\r\n",
       "no_return_path", "not evaluated: no Return-Path"},
      {"Return-Path: <a@pass.checkhost.example>\r\nReceived: from x.example ([10.0.0.1])\r\n"
       "From: <a@pass.checkhost.example>\r\n\r\n",
       "no_address", "not evaluated: no outside address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // The tool runs twice on the same header, once for the token in the JSON and once for the
    // words in the text report.
    Json report = Json::parse(run_tool({"analyze", "--json", "--rfc"}, c.header).out);
    EXPECT_EQ(report["rfc"]["result"], c.result);
    // The key is present with an empty value, so a reader of the JSON need not test for its
    // absence.
    EXPECT_EQ(report["rfc"]["received_spf"], "");
    EXPECT_TRUE(contains(run_tool({"analyze", "--rfc"}, c.header).out,
                         std::string("  RFC 7208 SPF      ") + c.words + "\n"));
  }
}

TEST(AnalyzeRfc, WithoutTheOptionTheReportIsAsBefore) {
  // With --rfc this same header gives no_return_path, as tested above, so the missing key here
  // depends on the option and not on the message.
  ToolRun run = run_tool({"analyze", "--json"}, "Subject: no sender\r\n\r\n");
  EXPECT_FALSE(Json::parse(run.out).contains("rfc"));
  EXPECT_FALSE(contains(run_tool({"analyze"}, "Subject: no sender\r\n\r\n").out, "RFC 7208"));
}

// A server that never answers: check_host gives temperror, and the problem
// is named for its step.
TEST(AnalyzeRfc, ASilentServerIsATemporaryError) {
  KALVORA_NEEDS_LAB();
  lab::on_thread_using(lab::silent(), [] {
    // The short timeout, given ahead of the command, keeps the wait for the silent server brief.
    ToolRun run = run_tool({"--timeout", "100", "analyze", "--json", "--rfc"},
                           message_from("a@pass.checkhost.example", "203.0.113.7"));
    // The exit code tells of the missing reply, yet the report is still written in full and can be
    // parsed.
    EXPECT_EQ(run.exit_code, kExitNoReply);
    Json report = Json::parse(run.out);
    EXPECT_EQ(report["rfc"]["result"], "temperror");
    // The array is searched as dumped text, so the test depends neither on the position of the
    // entry nor on its other words.
    EXPECT_TRUE(contains(report["problems"].dump(), "RFC 7208 SPF")) << report["problems"].dump();
    // Unlike a message that was not evaluated, a temperror does yield a field to add.
    EXPECT_TRUE(report["rfc"]["received_spf"].get<std::string>().starts_with(
        "Received-SPF: temperror "));
  });
}

}  // namespace
}  // namespace kalvora::cli
