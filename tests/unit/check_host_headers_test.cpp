// The trace header fields of a verdict, from hostile session values: no
// value can end the field, add one, break out of its quoting or make a line
// longer than RFC 5322 allows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spf/spf_headers.h"

namespace kalvora::spf {
namespace {

// The domain is fixed at example.com, and mechanism and problem stay empty unless a test needs
// them in the field.
SpfVerdict verdict_of(SpfResult result, std::string mechanism = "", std::string problem = "") {
  SpfVerdict verdict;
  verdict.result = result;
  verdict.domain = "example.com";
  verdict.mechanism = std::move(mechanism);
  verdict.problem = std::move(problem);
  return verdict;
}

// The lines of a field: CR LF only as folding, before a tab.
std::vector<std::string> lines_of(const std::string& field) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    // At the last line find gives npos, and npos - start is a count past the end that substr cuts
    // to what is left. So the line is stored before the return, and a field without CR LF comes
    // back as one line.
    std::size_t end = field.find("\r\n", start);
    lines.push_back(field.substr(start, end - start));
    if (end == std::string::npos) return lines;
    // A field that ends in CR LF gives an empty substr here, which is no tab and is reported;
    // nothing is thrown, as end + 2 is at most the size. The tab stays with the next line and
    // counts towards its length.
    EXPECT_EQ(field.substr(end + 2, 1), "\t") << "a line break that is no folding";
    start = end + 2;
  }
}

void expect_well_formed(const std::string& field) {
  for (const std::string& line : lines_of(field)) {
    EXPECT_LE(line.size(), 998u);
    for (char c : line) {
      // Plain char may be signed, so the byte 0xc3 could compare as negative; as unsigned it is
      // 195 and falls outside 0x20 to 0x7e.
      auto code = static_cast<unsigned char>(c);
      EXPECT_TRUE(c == '\t' || (code >= 0x20 && code < 0x7f)) << "byte " << int(code);
    }
  }
  // Quotes and comments close where they opened: walk the text as RFC
  // 5322 reads it.
  bool in_quotes = false;
  int comment_depth = 0;
  for (std::size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    // Inside quotes or a comment a backslash hides the next character, so an escaped quote closes
    // nothing. A quote in a comment and a parenthesis in quotes are plain text; comments nest,
    // hence a depth and not a flag.
    if ((in_quotes || comment_depth > 0) && c == '\\') {
      ++i;
    } else if (comment_depth == 0 && c == '"') {
      in_quotes = !in_quotes;
    } else if (!in_quotes && c == '(') {
      ++comment_depth;
    } else if (!in_quotes && c == ')') {
      --comment_depth;
    }
    // Checked at every step, because a text like ")(" ends at depth 0 and would pass the test
    // after the loop.
    EXPECT_GE(comment_depth, 0) << field;
  }
  EXPECT_FALSE(in_quotes) << field;
  EXPECT_EQ(comment_depth, 0) << field;
}

TEST(ReceivedSpf, TheFieldOfRfc7208Section91) {
  // The facts are client address, envelope sender, HELO name and receiver, in this order. Sender
  // and mechanism come out quoted for their "@", ":" and "/"; the IPv4 address and the host names
  // stay bare.
  HeaderFacts facts{"192.0.2.1", "myname@example.com", "foo.example.com", "mybox.example.org"};
  EXPECT_EQ(received_spf_field(verdict_of(SpfResult::pass, "ip4:192.0.2.0/24"), facts),
            "Received-SPF: pass (mybox.example.org: domain of myname@example.com designates\r\n"
            "\t192.0.2.1 as permitted sender) client-ip=192.0.2.1;\r\n"
            "\tenvelope-from=\"myname@example.com\"; helo=foo.example.com;\r\n"
            "\treceiver=mybox.example.org; identity=mailfrom; mechanism=\"ip4:192.0.2.0/24\";");
}

TEST(ReceivedSpf, HeloIdentityAndIpv6Client) {
  // The colons of an IPv6 address force quotes around client-ip. An empty sender turns the
  // identity to helo, with postmaster at the HELO name as envelope sender.
  HeaderFacts facts{"2001:db8::1", "", "mx.example.net", "mybox.example.org"};
  std::string field = received_spf_field(verdict_of(SpfResult::none), facts);
  EXPECT_NE(field.find("client-ip=\"2001:db8::1\";"), std::string::npos) << field;
  EXPECT_NE(field.find("envelope-from=\"postmaster@mx.example.net\";"), std::string::npos);
  EXPECT_NE(field.find("identity=helo;"), std::string::npos);
}

TEST(AuthenticationResults, SpfMethodWithMailFromOrHelo) {
  HeaderFacts mail{"192.0.2.1", "user@example.com", "mx.example.net", ""};
  // Unfolded this field would be 79 characters long, so it breaks before smtp.mailfrom; the HELO
  // field below has 73 and stays on one line.
  EXPECT_EQ(authentication_results_field(verdict_of(SpfResult::fail), "mx.example.org", mail),
            "Authentication-Results: mx.example.org; spf=fail\r\n\tsmtp.mailfrom=user@example.com");
  HeaderFacts helo{"192.0.2.1", "", "mx.example.net", ""};
  EXPECT_EQ(authentication_results_field(verdict_of(SpfResult::pass), "mx.example.org", helo),
            "Authentication-Results: mx.example.org; spf=pass smtp.helo=mx.example.net");
}

struct Hostile {
  const char* what;
  std::string mail_from;
  std::string helo;
};

TEST(TraceFields, HostileValuesStayInsideTheirPlace) {
  // The case with a NUL passes an explicit length, since a string built from the bare literal
  // would stop at the NUL.
  const Hostile cases[] = {
      {"CR LF and a new field in HELO", "user@example.com", "x\r\nX-Injected: yes"},
      {"bare LF in the sender", "us\ner@example.com", "mx.example.net"},
      {"NUL and escape bytes", std::string("a\0b\x1b[2J@example.com", 18), "mx"},
      {"quote and backslash", "\"evil\\\"@example.com", "\"mx\\"},
      {"comment breakers", "a)b(c@example.com", "(mx))"},
      {"semicolons and equals", "a;b=c@example.com", "x; receiver=forged"},
      {"bytes above ASCII", "m\xc3\xbcller@ex\xe4mple.com", "h\xff"},
      {"very long", std::string(5000, 'a') + "@example.com", std::string(5000, 'b')},
      {"empty", "", ""},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    // Receiver, problem text and server name carry CR LF as well, so each case attacks the field
    // from several values at once.
    HeaderFacts facts{"192.0.2.1", c.mail_from, c.helo, "mybox\r\n.example.org"};
    std::string received = received_spf_field(
        verdict_of(SpfResult::permerror, "a:%{h}", "bad term \"x\\y\r\n"), facts);
    expect_well_formed(received);
    std::string results = authentication_results_field(verdict_of(SpfResult::fail),
                                                        "auth\r\nserv", facts);
    expect_well_formed(results);
  }
}

TEST(TraceFields, AValueCannotAddAKey) {
  HeaderFacts facts{"192.0.2.1", "user@example.com", "x; receiver=forged", "mybox.example.org"};
  std::string received = received_spf_field(verdict_of(SpfResult::pass), facts);
  // The forged key has to sit inside the quoted helo value. The real one is searched with its
  // leading tab, which the forged text lacks, as a space stands before it.
  EXPECT_NE(received.find("helo=\"x; receiver=forged\";"), std::string::npos) << received;
  EXPECT_NE(received.find("\treceiver=mybox.example.org;"), std::string::npos) << received;
}

TEST(TraceFields, PvaluesQuoteWhatIsNoAddress) {
  // A space in the local part puts quotes around that part alone. An address literal is no domain
  // name, so there the whole value is quoted, as are the HELO literal and a server name with a
  // space.
  HeaderFacts quoted_local{"192.0.2.1", "a b@example.com", "", ""};
  EXPECT_EQ(authentication_results_field(verdict_of(SpfResult::pass), "mx", quoted_local),
            "Authentication-Results: mx; spf=pass smtp.mailfrom=\"a b\"@example.com");
  HeaderFacts no_domain{"192.0.2.1", "user@[192.0.2.1]", "", ""};
  EXPECT_EQ(authentication_results_field(verdict_of(SpfResult::none), "mx", no_domain),
            "Authentication-Results: mx; spf=none smtp.mailfrom=\"user@[192.0.2.1]\"");
  HeaderFacts literal_helo{"192.0.2.1", "", "[192.0.2.1]", ""};
  EXPECT_EQ(authentication_results_field(verdict_of(SpfResult::none), "a b", literal_helo),
            "Authentication-Results: \"a b\"; spf=none smtp.helo=\"[192.0.2.1]\"");
}

}  // namespace
}  // namespace kalvora::spf
