// check_host end to end: DNSClass against the lab's Unbound and NSD, from
// the zones checkhost.example and 8.b.d.0.1.0.0.2.ip6.arpa, and the same
// through the C interface.

#include <gtest/gtest.h>

#include <string>

#include "kalvora/kalvora_c.h"
#include "lab.h"

namespace kalvora::lab {
namespace {

// Runs SPF checks for chosen client addresses and senders against live name servers and compares
// the verdicts, the header fields built from them and the DNS traffic they cause with fixed
// expectations. Each test hands its body to on_thread_using with a resolver, unbound() or
// silent(), and creates its DNSClass or C handle inside that body. A verdict from check_mail_from
// is then passed on to the methods that write fields. Tests about caching wrap calls in counted
// and read the counters, so the order of the calls within them matters.
struct LabCase {
  const char* ip;
  const char* mail_from;
  SpfResult result;
  // Text of the term that decided the result, with its qualifier when it has one, as in "-all" or
  // "~all". It is empty when no term decided, as for none and permerror.
  const char* mechanism;
};

TEST(CheckHostLab, EveryResultFromRealServers) {
  KALVORA_NEEDS_LAB();
  const LabCase cases[] = {
      {"203.0.113.5", "a@pass.checkhost.example", SpfResult::pass, "ip4:203.0.113.0/24"},
      {"2001:db8:5::1", "a@pass.checkhost.example", SpfResult::pass, "ip6:2001:db8:5::/48"},
      {"::ffff:203.0.113.5", "a@pass.checkhost.example", SpfResult::pass, "ip4:203.0.113.0/24"},
      {"198.51.100.1", "a@pass.checkhost.example", SpfResult::fail, "-all"},
      {"198.51.100.1", "a@softfail.checkhost.example", SpfResult::softfail, "~all"},
      {"198.51.100.1", "a@neutral.checkhost.example", SpfResult::neutral, "?all"},
      {"198.51.100.1", "a@missing.checkhost.example", SpfResult::none, ""},
      {"198.51.100.1", "a@twice.checkhost.example", SpfResult::permerror, ""},
      {"203.0.113.5", "a@badterm.checkhost.example", SpfResult::permerror, ""},
      {"203.0.113.5", "a@split.checkhost.example", SpfResult::pass, "ip4:203.0.113.0/24"},
      {"203.0.113.21", "a@mx.checkhost.example", SpfResult::pass, "mx"},
      {"2001:db8:5::21", "a@mx.checkhost.example", SpfResult::pass, "mx"},
      {"203.0.113.22", "a@mx.checkhost.example", SpfResult::fail, "-all"},
      {"203.0.113.5", "a@inc.checkhost.example", SpfResult::pass, "include:pass.checkhost.example"},
      {"203.0.113.5", "a@incnone.checkhost.example", SpfResult::permerror, ""},
      {"203.0.113.5", "a@redir.checkhost.example", SpfResult::pass, "ip4:203.0.113.0/24"},
      {"2001:db8:5::7", "a@ptr.checkhost.example", SpfResult::pass, "ptr"},
      {"2001:db8:5::8", "a@ptr.checkhost.example", SpfResult::fail, "-all"},
      {"203.0.113.5", "a@voids.checkhost.example", SpfResult::permerror, ""},
      {"203.0.113.5", "", SpfResult::none, ""},
  };
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    for (const LabCase& c : cases) {
      SpfVerdict verdict = dns.check_mail_from(c.ip, c.mail_from, "helo.checkhost.example");
      // Names are compared instead of enum values so that a mismatch prints readable words.
      EXPECT_EQ(spf_result_name(verdict.result), spf_result_name(c.result))
          << c.ip << " " << c.mail_from << " (" << verdict.problem << ")";
      EXPECT_EQ(verdict.mechanism, c.mechanism) << c.ip << " " << c.mail_from;
    }
  });
}

TEST(CheckHostLab, TheExplanationOfAFailAndTheFields) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    SpfVerdict verdict = dns.check_mail_from("198.51.100.1", "a@fail.checkhost.example", "helo");
    EXPECT_EQ(verdict.result, SpfResult::fail);
    EXPECT_EQ(verdict.explanation, "198.51.100.1 is not one of fail.checkhost.example's senders");
    std::string field =
        dns.authentication_results(verdict, "mx.example.org", "a@fail.checkhost.example", "helo");
    // The whole field is compared: it is folded with CRLF and a tab and has no line end after its
    // last line, so whoever writes it into a header must add one.
    EXPECT_EQ(field,
              "Authentication-Results: mx.example.org; spf=fail\r\n"
              "\tsmtp.mailfrom=a@fail.checkhost.example");
    std::string received =
        dns.received_spf(verdict, "198.51.100.1", "a@fail.checkhost.example", "helo");
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix, and a match later in the field does not count.
    EXPECT_EQ(received.rfind("Received-SPF: fail (", 0), 0u) << received;
    // A mail server names itself as the receiver, in the comment and the key.
    std::string named =
        dns.received_spf(verdict, "198.51.100.1", "a@fail.checkhost.example", "helo", "mx.example.org");
    EXPECT_EQ(named.rfind("Received-SPF: fail (mx.example.org: ", 0), 0u) << named;
    EXPECT_NE(named.find("receiver=mx.example.org;"), std::string::npos) << named;
    // An empty receiver must give the same field as leaving the argument out.
    EXPECT_EQ(dns.received_spf(verdict, "198.51.100.1", "a@fail.checkhost.example", "helo", ""), received);
  });
}

// The one call a mail server makes: the verdict and the two fields that
// record it, the MAIL FROM identity or, for the null sender, the HELO one.
TEST(CheckHostLab, TheVerdictWithBothFieldsInOneCall) {
  KALVORA_NEEDS_LAB();
  struct Case {
    const char* mail_from;
    const char* helo;
    SpfResult result;
    // Part of the Received-SPF field that tells which identity was checked. The semicolon belongs
    // to it, so a longer value does not match.
    const char* identity;
    const char* authentication_results;
  };
  const Case cases[] = {
      {"a@fail.checkhost.example", "helo", SpfResult::fail, "identity=mailfrom;",
       "Authentication-Results: mx.example.org; spf=fail\r\n"
       "\tsmtp.mailfrom=a@fail.checkhost.example"},
      {"", "pass.checkhost.example", SpfResult::pass, "identity=helo;",
       "Authentication-Results: mx.example.org; spf=pass\r\n"
       "\tsmtp.helo=pass.checkhost.example"},
  };
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    for (const Case& c : cases) {
      const std::string ip = c.result == SpfResult::pass ? "203.0.113.5" : "198.51.100.1";
      MailFromVerdict checked =
          dns.check_mail_from_with_fields(ip, c.mail_from, c.helo, "mx.example.org");
      EXPECT_EQ(checked.verdict.result, c.result) << c.mail_from << " " << checked.verdict.problem;
      EXPECT_EQ(checked.authentication_results, c.authentication_results);
      // The single call must give the same field as a separate received_spf call without a
      // receiver, although it was itself given mx.example.org.
      EXPECT_EQ(checked.received_spf,
                dns.received_spf(checked.verdict, ip, c.mail_from, c.helo));
      EXPECT_NE(checked.received_spf.find(c.identity), std::string::npos) << checked.received_spf;
    }
  });
}

TEST(CheckHostLab, AVerdictIsAskedOnceAndTheHeloIsPartOfItsKey) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [&] {
    DNSClass dns;
    ExchangeCounters first = counted([&] {
      dns.check_host("203.0.113.21", "mx.checkhost.example", "a@mx.checkhost.example", "h1");
    });
    // Shows that the first check really used the network; without this, the zero expected of the
    // repeat would prove nothing.
    EXPECT_GT(first.datagrams_sent, 0u);
    ExchangeCounters again = counted([&] {
      dns.check_host("203.0.113.21", "mx.checkhost.example", "a@mx.checkhost.example", "h1");
    });
    EXPECT_EQ(questions_asked(again), 0u);
    ExchangeCounters other_helo = counted([&] {
      dns.check_host("203.0.113.21", "mx.checkhost.example", "a@mx.checkhost.example", "h2");
    });
    // Questions are counted here, not datagrams, because the answer cache may serve the records
    // without sending anything. A changed HELO must still start a new evaluation, since SPF
    // records can refer to the HELO name through macros.
    EXPECT_GT(questions_asked(other_helo), 0u);
  });
}

TEST(CheckHostLab, ATemperrorIsAskedAgain) {
  KALVORA_NEEDS_LAB();
  on_thread_using(silent(), [&] {
    DNSClass dns;
    for (int round = 0; round < 2; ++round) {
      ExchangeCounters asked = counted([&] {
        EXPECT_EQ(dns.check_host("203.0.113.5", "pass.checkhost.example", "a@pass.checkhost.example",
                                 "helo").result,
                  SpfResult::temperror);
      });
      // One datagram in each round shows two things: the check gives up at its first unanswered
      // question without sending it again, and the temperror of round 0 was not kept, or round 1
      // would send nothing.
      EXPECT_EQ(asked.datagrams_sent, 1u) << "round " << round;
    }
  });
}

TEST(CheckHostLab, TheCInterfaceGivesTheVerdictAndBothFields) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [&] {
    kalvora_dns* dns = kalvora_dns_new();
    ASSERT_NE(dns, nullptr);
    std::string ip = "2001:db8:5::21";
    std::string from = "a@mx.checkhost.example";
    std::string helo = "helo.checkhost.example";
    // The final NULL with length 0 is a valid empty text, unlike the NULL with length 3 further
    // down.
    kalvora_spf_verdict* verdict = kalvora_check_mail_from(
        dns, ip.data(), ip.size(), from.data(), from.size(), helo.data(), helo.size(), nullptr, 0);
    ASSERT_NE(verdict, nullptr);
    EXPECT_EQ(verdict->result, KALVORA_SPF_PASS);
    EXPECT_EQ(std::string(verdict->result_name.data, verdict->result_name.size), "pass");
    // Reading without the size relies on the text ending in a NUL byte, whereas result_name above
    // is read by data and size.
    EXPECT_EQ(std::string(verdict->mechanism.data), "mx");
    EXPECT_EQ(std::string(verdict->received_spf.data).rfind("Received-SPF: pass", 0), 0u);
    EXPECT_NE(std::string(verdict->authentication_results.data).find("spf=pass"),
              std::string::npos);
    // The checks above copy the texts into std::string while the verdict still exists; its
    // pointers must not be read after this call.
    kalvora_spf_verdict_free(verdict);
    kalvora_spf_verdict* missing = kalvora_check_host(dns, nullptr, 3, nullptr, 0, nullptr, 0,
                                                      nullptr, 0);
    EXPECT_EQ(missing, nullptr) << "a NULL text of non-zero length";
    // A NULL handle gives NULL back, even with texts that are validly empty.
    EXPECT_EQ(kalvora_check_host(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), nullptr);
    kalvora_dns_free(dns);
  });
}

}  // namespace
}  // namespace kalvora::lab
