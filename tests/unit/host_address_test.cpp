// GetIPAddress: the address of a host or of the machine itself through the
// system's resolver (here the fake platform, so the machine's own resolver
// is never asked), the error message of a failed lookup, and the memos of
// DNSClass and its workers, which answer only once they hold an answer.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "component/dns_class_state.h"
#include "kalvora/dns_class.h"
#include "kalvora/metrics.h"
#include "netutil/host_address.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora {
namespace {

using testing::InstalledFakePlatform;
using testing::on_fresh_thread;

// A fake machine that also remembers which names its resolver was asked.
class CountingMachine : public InstalledFakePlatform {
 public:
  // Names in the order they were asked, failed lookups included, so a test can check both how
  // often the resolver was reached and the exact text it was given.
  std::vector<std::string> looked_up;

  platform::HostLookup lookup_host_ipv4(const std::string& host,
                                        std::chrono::milliseconds timeout) override {
    // Recorded before the lookup is passed on, so a name counts even when the fake then fails or
    // times out.
    looked_up.push_back(host);
    return InstalledFakePlatform::lookup_host_ipv4(host, timeout);
  }
};

// The case TheMachineItself sets no host name and still expects this one to be looked up, so it
// must stay equal to the fake platform's default.
constexpr const char* own_name = "mailgate.corp.example.com";

void know_hosts(CountingMachine& machine) {
  machine.hosts[own_name] = {{192, 0, 2, 10}};
  // The dotted quad is entered like a name because GetIPAddress hands it to the resolver too;
  // without this entry the DottedQuad case would get an empty address.
  machine.hosts["192.0.2.77"] = {{192, 0, 2, 77}};
  machine.hosts["relay.example.net"] = {{198, 51, 100, 7}};
}

// The code is text, not a number, because the message has an extra blank before a code that is not
// negative: "-2" gives "error -2 has", while " 11001" puts two blanks after "error".
std::string failure_message(const std::string& code) {
  return "Windows Sockets error " + code +
         " has occurred. Unable to successfully get Host Name.\r\n";
}

struct HostCase {
  const char* label;
  std::string sHost;
  std::string address;
  std::string looked_up;  // "" when the resolver is not asked
  std::string serrmsg;    // after the call; "before" when left alone
};

class HostAddress : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostAddress, ResolvesThroughTheSystemResolver) {
  on_fresh_thread([] {
    const HostCase& c = GetParam();
    CountingMachine machine;
    know_hosts(machine);
    // Set for each case, but only the name missing from the hosts may show it; a host that is
    // found must leave the message at "before".
    machine.host_lookup_error = -2;  // EAI_NONAME
    std::string serrmsg = "before";
    EXPECT_EQ(netutil::GetIPAddress(c.sHost, serrmsg), c.address);
    EXPECT_EQ(serrmsg, c.serrmsg);
    std::vector<std::string> expected;
    // An empty vector demands that nothing was looked up, one entry that there was a single lookup
    // with the blanks already gone: "  relay.example.net  " must arrive as "relay.example.net".
    if (!c.looked_up.empty()) expected.push_back(c.looked_up);
    EXPECT_EQ(machine.looked_up, expected);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostAddress,
    ::testing::Values(HostCase{"TheMachineItself", "", "192.0.2.10", own_name, "before"},
                      HostCase{"DottedQuad", "192.0.2.77", "192.0.2.77", "192.0.2.77", "before"},
                      HostCase{"NameWithBlanksAround", "  relay.example.net  ", "198.51.100.7",
                               "relay.example.net", "before"},
                      HostCase{"NameThatDoesNotResolve", "gone.example.net", "",
                               "gone.example.net", failure_message("-2")}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(HostAddressFailure, CodeNotNegativeHasABlankBeforeIt) {
  on_fresh_thread([] {
    CountingMachine machine;
    machine.host_lookup_error = 11001;
    std::string serrmsg;
    EXPECT_EQ(netutil::GetIPAddress("gone.example.net", serrmsg), "");
    EXPECT_EQ(serrmsg, failure_message(" 11001"));
  });
}

TEST(HostAddressFailure, MachineWithoutAHostNameGivesTheSameMessage) {
  on_fresh_thread([] {
    CountingMachine machine;
    // Without a host name there is nothing to look up: the call fails with host_name_error, in the
    // same wording, before the resolver is reached.
    machine.host_name.reset();
    machine.host_name_error = 36;  // ENAMETOOLONG
    std::string serrmsg;
    EXPECT_EQ(netutil::GetIPAddress("", serrmsg), "");
    EXPECT_EQ(serrmsg, failure_message(" 36"));
    EXPECT_TRUE(machine.looked_up.empty());
  });
}

TEST(HostAddressFailure, MachineNameWithBlanksIsTrimmed) {
  on_fresh_thread([] {
    CountingMachine machine;
    know_hosts(machine);
    machine.host_name = std::string(" ") + own_name + "  ";
    std::string serrmsg;
    EXPECT_EQ(netutil::GetIPAddress("", serrmsg), "192.0.2.10");
  });
}

TEST(HostAddressFailure, LaterSuccessLeavesTheMessage) {
  on_fresh_thread([] {
    CountingMachine machine;
    know_hosts(machine);
    DNSClass dns;
    std::string serrmsg;
    EXPECT_EQ(dns.GetIPAddress("gone.example.net", serrmsg), "");
    // Success does not clear an earlier message, so a caller has to judge by the returned address
    // and not by whether the text is empty.
    const std::string message = serrmsg;
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(dns.GetIPAddress("relay.example.net", serrmsg), "198.51.100.7");
    EXPECT_EQ(serrmsg, message);
  });
}

// An empty timeout_setting leaves the setting out, so the default of 10000 ms applies; an empty
// address means that the lookup is expected to be given up.
struct SlowResolverCase {
  const char* label;
  std::string timeout_setting;
  std::chrono::milliseconds delay;
  std::string address;
  std::uint64_t timeouts;
};

class SlowResolver : public ::testing::TestWithParam<SlowResolverCase> {};

// The system resolver may wait far longer than the component's time-out
// (every configured server, several attempts); the lookup ends at the
// time-out and counts like any question left unanswered.
TEST_P(SlowResolver, LookupEndsAtTheComponentsTimeOut) {
  on_fresh_thread([] {
    const SlowResolverCase& c = GetParam();
    CountingMachine machine;
    know_hosts(machine);
    if (!c.timeout_setting.empty()) machine.settings["Veltrane/DNSTimeout"] = c.timeout_setting;
    machine.host_lookup_delay = c.delay;
    std::string serrmsg = "before";
    EXPECT_EQ(netutil::GetIPAddress("relay.example.net", serrmsg), c.address);
    EXPECT_EQ(serrmsg, c.address.empty() ? failure_message("-3") : "before");
    // Stops here unless there was exactly one lookup, because the next line reads the first entry.
    ASSERT_EQ(machine.host_lookup_timeouts.size(), 1u);
    auto timeout = machine.host_lookup_timeouts[0];
    EXPECT_EQ(timeout.count(), c.timeout_setting.empty() ? 10000 : std::stoi(c.timeout_setting));
    // Fake time: with a delay of 30000 ms and the default time-out, the wait may reach 10000 ms
    // but not pass it.
    EXPECT_LE(machine.waited, timeout);
    // Compared as an absolute count, which relies on the counters starting at zero on the fresh
    // thread.
    EXPECT_EQ(exchange_counters().timeouts, c.timeouts);
  });
}

// The limit is inclusive: a delay of 100 ms under a time-out of 100 ms still gives the address and
// counts no time-out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlowResolver,
    ::testing::Values(
        SlowResolverCase{"AnswerWithinTheDefault", "", std::chrono::milliseconds(9000),
                         "198.51.100.7", 0},
        SlowResolverCase{"SilentPastTheDefault", "", std::chrono::milliseconds(30000), "", 1},
        SlowResolverCase{"SilentPastAShortTimeOut", "100", std::chrono::milliseconds(5000), "", 1},
        SlowResolverCase{"AnswerJustWithinAShortTimeOut", "100", std::chrono::milliseconds(100),
                         "198.51.100.7", 0}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(HostAddressMemo, NewObjectAsksForTheMachineThenAnswersFromItsMemo) {
  on_fresh_thread([] {
    CountingMachine machine;
    know_hosts(machine);
    DNSClass dns;
    EXPECT_EQ(dns.GetIPAddress(), "192.0.2.10");
    EXPECT_EQ(machine.looked_up.size(), 1u);
    // The machine's resolver now knows another address; the memo answers.
    machine.hosts[own_name] = {{192, 0, 2, 11}};
    EXPECT_EQ(dns.GetIPAddress(), "192.0.2.10");
    // Leaving the host out and passing "" share one memo entry, so neither call reaches the
    // resolver again.
    EXPECT_EQ(dns.GetIPAddress(""), "192.0.2.10");
    EXPECT_EQ(machine.looked_up.size(), 1u);
    const auto& state = detail::DNSClassAccess::state(dns);
    EXPECT_FALSE(state.workers[1].caches().memos.GetIPAddress.holds(""))
        << "no worker was asked after the first call";
  });
}

TEST(HostAddressMemo, FreshWorkerAsksForTheMachineToo) {
  on_fresh_thread([] {
    CountingMachine machine;
    know_hosts(machine);
    component::interndns worker;
    std::string serrmsg;
    // The empty host is a real key. A memo that has stored nothing yet must not take it for a
    // match, or this first call would return an empty address without asking.
    EXPECT_EQ(worker.GetIPAddress("", serrmsg), "192.0.2.10");
    EXPECT_EQ(worker.GetIPAddress("", serrmsg), "192.0.2.10");
    EXPECT_EQ(machine.looked_up.size(), 1u);
    EXPECT_TRUE(worker.caches().memos.GetIPAddress.holds(""));
  });
}

TEST(HostAddressMemo, RepeatedFailureIsAnsweredFromTheMemo) {
  on_fresh_thread([] {
    CountingMachine machine;
    DNSClass dns;
    std::string first;
    std::string second;
    EXPECT_EQ(dns.GetIPAddress("gone.example.net", first), "");
    EXPECT_EQ(dns.GetIPAddress("gone.example.net", second), "");
    // The empty address of a failure is kept like any other answer, so the second call costs no
    // lookup, and its caller gets no message to explain the empty result.
    EXPECT_EQ(machine.looked_up.size(), 1u);
    // The memo keeps the answer, not the message.
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(second.empty());
  });
}

TEST(HostAddressMemo, KeyIsTheHostAsPassed) {
  on_fresh_thread([] {
    CountingMachine machine;
    know_hosts(machine);
    DNSClass dns;
    dns.GetIPAddress("relay.example.net");
    // Both texts trim to the same name, yet the blank is part of the key, so this call misses the
    // memo, asks again and becomes the entry held.
    dns.GetIPAddress(" relay.example.net");
    EXPECT_EQ(machine.looked_up.size(), 2u);
    EXPECT_EQ(detail::DNSClassAccess::state(dns).memos.GetIPAddress.host(), " relay.example.net");
  });
}

}  // namespace
}  // namespace kalvora
