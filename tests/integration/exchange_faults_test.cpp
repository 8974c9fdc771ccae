// What the exchange does with a server that never answers and with one that
// sends forged datagrams before its answer.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "lab.h"

namespace kalvora::lab {
namespace {

// Questions sent and never answered: each one a time-out and a failed
// question.
ExchangeCounters timed_out(std::uint64_t exchanges) {
  ExchangeCounters made{exchanges, 0, 0, exchanges};
  made.failed_questions = exchanges;
  return made;
}

// A question not asked for want of a name server.
ExchangeCounters without_server() {
  ExchangeCounters made;
  made.no_server = 1;
  made.failed_questions = 1;
  return made;
}

TEST(SilentServer, FailedAddressLookupIsAskedAgain) {
  KALVORA_NEEDS_LAB();
  on_thread_using(silent(), [] {
    // DNSTimeout=100: each exchange gives up after 100 ms.
    DNSClass first;
    ExchangeCounters made =
        counted([&] { EXPECT_EQ(first.get_a_records("www.example.com"), StringArray{}); });
    EXPECT_EQ(made, timed_out(1));
    // A lost answer is not an answer without addresses: another object asks
    // again rather than answering from the no-answer list.
    DNSClass second;
    made = counted([&] { EXPECT_EQ(second.get_a_records("www.example.com"), StringArray{}); });
    EXPECT_EQ(made, timed_out(1));
  });
}

TEST(SilentServer, FailedMailExchangerLookupIsAskedAgain) {
  KALVORA_NEEDS_LAB();
  on_thread_using(silent(), [] {
    DNSClass first;
    ExchangeCounters made =
        counted([&] { EXPECT_EQ(first.get_mx_records("example.net"), StringArray{}); });
    EXPECT_EQ(made, timed_out(1));
    DNSClass second;
    made = counted([&] { EXPECT_EQ(second.get_mxIP_records("example.net"), StringArray{""}); });
    EXPECT_EQ(made, timed_out(1));
  });
}

TEST(SilentServer, OtherLookupsGiveTheirEmptyAnswers) {
  KALVORA_NEEDS_LAB();
  on_thread_using(silent(), [] {
    DNSClass dns;
    // No walk-up after a failed exchange, though the name lies below
    // example.com.
    ExchangeCounters made = counted([&] { EXPECT_EQ(dns.MX_Query("host.sub.example.com"), ""); });
    EXPECT_EQ(made, timed_out(1));
    // The empty result is asked for once more.
    made = counted([&] { EXPECT_EQ(dns.PTR_Query("192.0.2.10"), ""); });
    EXPECT_EQ(made, timed_out(2));
    // The name, then its last two labels.
    made = counted([&] { EXPECT_FALSE(dns.has_mx("www.example.net")); });
    EXPECT_EQ(made, timed_out(2));
  });
}

TEST(NameServers, OnlyTheFirstIPv4ServerIsAsked) {
  KALVORA_NEEDS_LAB();
  const std::string silent_server = lab_variable("KALVORA_LAB_SILENT");
  const std::string unbound_server = lab_variable("KALVORA_LAB_UNBOUND");
  const struct {
    const char* label;
    std::string resolv_conf;
    StringArray addresses;
    ExchangeCounters made;
  } cases[] = {
      {"silent-first",
       "nameserver " + silent_server + "\nnameserver " + unbound_server + "\n",
       {},
       timed_out(1)},
      {"unbound-first",
       "nameserver " + unbound_server + "\nnameserver " + silent_server + "\n",
       {"192.0.2.1", "192.0.2.2", "192.0.2.2"},
       {1, 1, 0, 0}},
      // The exchange is IPv4: an IPv6 entry is no server.
      {"ipv6-first",
       "nameserver ::1\nnameserver " + unbound_server + "\n",
       {"192.0.2.1", "192.0.2.2", "192.0.2.2"},
       {1, 1, 0, 0}},
      {"no-server", "domain corp.example.com\n", {}, without_server()},
  };
  for (const auto& c : cases) {
    // Where the silent server is asked, it is waited for 100 ms only.
    const std::string settings_dir =
        c.made.timeouts != 0 ? silent().settings_dir : unbound().settings_dir;
    on_thread_using(resolv_conf_of(c.label, c.resolv_conf, settings_dir), [&] {
      SCOPED_TRACE(c.label);
      DNSClass dns;
      StringArray addresses;
      ExchangeCounters made = counted([&] { addresses = dns.get_a_records("www.example.com"); });
      EXPECT_EQ(addresses, c.addresses);
      EXPECT_EQ(made, c.made);
    });
  }
}

// Nothing listens on the lab's .9 address: the kernel answers every query
// with an ICMP port-unreachable, which the connected socket reports as an
// error. No answer can come, so the exchange fails at once rather than
// waiting out its time-out (here the default ten seconds), counts the
// refusal, and the next question gets a socket that works.
TEST(RefusedPort, ExchangeFailsAtOnceAndCountsTheRefusal) {
  KALVORA_NEEDS_LAB();
  std::string unbound_server = lab_variable("KALVORA_LAB_UNBOUND");
  std::string refused = unbound_server.substr(0, unbound_server.rfind('.')) + ".9";
  on_thread_using(resolv_conf_of("refused", "nameserver " + refused + "\n", unbound().settings_dir),
                  [] {
                    DNSClass dns;
                    ExchangeCounters before = exchange_counters();
                    EXPECT_EQ(dns.get_a_records("www.example.com"), StringArray{});
                    EXPECT_EQ(dns.get_a_records("www.example.net"), StringArray{});
                    ExchangeCounters after = exchange_counters();
                    EXPECT_EQ(after.datagrams_sent - before.datagrams_sent, 2u);
                    EXPECT_EQ(after.connection_refused - before.connection_refused, 2u);
                    EXPECT_EQ(after.timeouts - before.timeouts, 0u);
                  });
}

// What a host prints while its standard output is closed must not become a
// datagram to the name server: the component's socket does not take the
// free descriptor 1. The child of a fork closes its standard input and
// output, asks a question through the lab, then writes a report to
// descriptor 1; its exit status says what it found.
TEST(ClosedStandardStreams, SocketsStayAboveThemAndReportsGoNowhere) {
  KALVORA_NEEDS_LAB();
  on_thread_using(unbound(), [] {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(0);
      ::close(1);
      DNSClass dns;
      int status = 0;
      if (dns.get_a_records("www.example.com") != StringArray{"192.0.2.1", "192.0.2.2", "192.0.2.2"}) {
        status |= 1;
      }
      if (::fcntl(0, F_GETFD) != -1 || ::fcntl(1, F_GETFD) != -1) status |= 2;
      const char report[] = "sender 192.0.2.99 rejected\n";
      if (::write(1, report, sizeof report - 1) != -1) status |= 4;
      // The kept socket still answers: the report did not disturb it.
      if (dns.get_a_records("mail.example.com") != StringArray{"192.0.2.25", "192.0.2.25"}) {
        status |= 8;
      }
      ::_exit(status);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no answer, 2: a socket on 0 or 1, 4: the report was "
                                         "written somewhere, 8: no second answer";
  });
}

struct NoisyCase {
  const char* asked;  // the first label tells the responder what to forge
  std::uint64_t dropped;
};

// The socket is connected to the server, so the kernel itself discards
// what comes from another address or port: those forgeries are never seen.

TEST(NoisyResponder, ForgedDatagramsAreDroppedAndTheAnswerTaken) {
  KALVORA_NEEDS_LAB();
  const NoisyCase cases[] = {
      {"plain.noisy.example", 0},
      // The question name may come back in other letter case.
      {"case.noisy.example", 0},
      {"port.noisy.example", 0},        // from port 5353 of the server
      {"address.noisy.example", 0},     // from 127.0.0.5, port 53
      {"id.noisy.example", 1},          // another query identifier
      {"question.noisy.example", 1},    // another question name
      {"type.noisy.example", 1},        // another question type
      {"short.noisy.example", 1},       // shorter than a DNS header
      {"noquestion.noisy.example", 1},  // a record but no question
      {"all.noisy.example", 2},         // port, identifier and question
  };
  for (const NoisyCase& c : cases) {
    on_thread_using(noisy(), [&] {
      SCOPED_TRACE(c.asked);
      DNSClass dns;
      StringArray addresses;
      ExchangeCounters made = counted([&] { addresses = dns.get_a_records(c.asked); });
      // Every forgery carries 192.0.2.66; the real answer 192.0.2.77.
      EXPECT_EQ(addresses, (StringArray{"192.0.2.77", "192.0.2.77"}));
      EXPECT_EQ(made, (ExchangeCounters{1, 1, c.dropped, 0}));
    });
  }
}

TEST(NoisyResponder, ForgedMailExchangerAnswersAreDropped) {
  KALVORA_NEEDS_LAB();
  on_thread_using(noisy(), [] {
    DNSClass dns;
    StringArray hosts;
    ExchangeCounters made = counted([&] { hosts = dns.get_mx_records("all.noisy.example"); });
    EXPECT_EQ(hosts, (StringArray{"mx.noisy.example", "mx.noisy.example"}));
    EXPECT_EQ(made, (ExchangeCounters{1, 1, 2, 0}));
  });
}

TEST(NoisyResponder, ForgeriesAloneEndInATimeOut) {
  KALVORA_NEEDS_LAB();
  on_thread_using({noisy().resolv_conf, silent().settings_dir}, [] {
    DNSClass dns;
    StringArray addresses;
    ExchangeCounters made = counted([&] { addresses = dns.get_a_records("forged.noisy.example"); });
    EXPECT_EQ(addresses, StringArray{});
    ExchangeCounters forged = timed_out(1);
    forged.datagrams_dropped = 5;
    EXPECT_EQ(made, forged);
  });
}

}  // namespace
}  // namespace kalvora::lab
