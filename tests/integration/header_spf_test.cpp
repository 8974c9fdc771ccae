// eval_header_for_spf end to end: the sender and the first outside address
// of a raw header, evaluated against the SPF records of the lab's zone
// headers.example through Unbound.

#include <gtest/gtest.h>

#include <string>

#include "lab.h"

namespace kalvora::lab {
namespace {

// Our own content filter, the sender's relay 198.51.100.25, and the
// sender's workstation on a private network.
std::string header_from(const std::string& from) {
  const std::string hops =
      "Received: from mx1.corp.example.com (localhost [127.0.0.1])\r\n"
      "\tby mx1.corp.example.com (Postfix) with ESMTP id 4Wf2Q70Z3K\r\n"
      "Received: from out.headers.example (out.headers.example [198.51.100.25])\r\n"
      "\tby mx1.corp.example.com (Postfix) with ESMTPS id 4Wf2Q64jxy\r\n"
      "\tfor <sales@corp.example.com>; Tue, 4 Jun 2024 09:14:02 +0200\r\n"
      "Received: from [10.0.0.7] (helo=laptop) by out.headers.example\r\n";
  const std::string rest =
      "To: Sales <sales@corp.example.com>\r\n"
      "Subject: Quote request\r\n"
      "\r\n"
      "Hello from 192.0.2.99\r\n";
  return hops + "From: " + from + "\r\n" + rest;
}

struct VerdictCase {
  const char* from;
  bool accepted;
};

TEST(HeaderSpfVerdict, TheSendersRecordDecidesForTheFirstOutsideAddress) {
  KALVORA_NEEDS_LAB();
  const VerdictCase cases[] = {
      {"Ann Example <ann@allow.headers.example>", true},
      {"\"Bob Example\" <bob@deny.headers.example>", false},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.from);
    on_thread_using(unbound(), [&] {
      DNSClass dns;
      const std::string header = header_from(c.from);
      ASSERT_EQ(dns.find_first_ip(header), "198.51.100.25");
      bool accepted = !c.accepted;
      ExchangeCounters made =
          counted([&] { accepted = dns.eval_header_for_spf(header, "", "", ""); });
      EXPECT_EQ(accepted, c.accepted);
      EXPECT_GT(made.answers_accepted, 0u);
    });
  }
}

TEST(HeaderSpfVerdict, ARepeatedHeaderIsAnsweredFromTheCachesOfEvalSpf) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    DNSClass dns;
    const std::string header = header_from("<bob@deny.headers.example>");
    EXPECT_FALSE(dns.eval_header_for_spf(header, "", "", ""));
    ExchangeCounters made =
        counted([&] { EXPECT_FALSE(dns.eval_header_for_spf(header, "", "", "")); });
    EXPECT_EQ(questions_asked(made), 0u);
    // The same sender and address through eval_spf itself: the same cache.
    made = counted([&] {
      EXPECT_FALSE(dns.eval_spf("bob@deny.headers.example", "198.51.100.25", "", "", ""));
    });
    EXPECT_EQ(questions_asked(made), 0u);
  });
}

TEST(HeaderSpfVerdict, TheCallersPoliciesReachEvalSpf) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    // An alternative policy that names the relay accepts what the sender's
    // record does not.
    DNSClass dns;
    EXPECT_TRUE(dns.eval_header_for_spf(header_from("<bob@deny.headers.example>"), "",
                                        "v=spf1 ip4:198.51.100.25 -all", ""));
    // A sender domain without a record is decided by the default policy.
    DNSClass other;
    EXPECT_FALSE(other.eval_header_for_spf(header_from("<carol@none.headers.example>"),
                                           "v=spf1 ip4:203.0.113.0/24 -all", "", ""));
  });
}

}  // namespace
}  // namespace kalvora::lab
