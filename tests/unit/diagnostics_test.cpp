// What a host can learn about the resolver (the facts, the sources of the
// settings), the time-out it may set for a thread, and the system-log entry
// for a "DNSTimeout" text that cannot be read.

#include "kalvora/diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "kalvora/metrics.h"
#include "platform/linux_platform.h"
#include "resolver/diagnostics.h"
#include "resolver/exchange.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"

namespace kalvora::resolver {
namespace {

using testing::InstalledFakePlatform;
using testing::on_fresh_thread;

// A setting counts as readable when it is a whole number, with or without a sign, once spaces
// around it are dropped, or when nothing is left. Size and sign do not matter here: "-5" and
// "99999999999" pass. Only spaces are dropped, so a leading tab or a trailing carriage return
// makes the text unreadable.
TEST(DnsTimeoutReport, OnlyTextsThatAreNoWholeNumberAreReported) {
  struct Case {
    const char* setting;
    bool readable;
  };
  const Case cases[] = {
      {"", true},       {"   ", true},     {"3000", true},  {" 3000 ", true},
      {"0", true},      {"-5", true},      {"+250", true},  {"99999999999", true},
      {"abc", false},   {"3000ms", false}, {"1.5", false},  {"-", false},
      {"30 00", false}, {"\t3000", false}, {"0x10", false}, {"3000\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(is_readable_dns_timeout(c.setting), c.readable);
  }
}

// Two questions on one thread must leave a single entry, so the report is not repeated for each
// question. The fresh thread matters because the resolver keeps its state per thread, and an
// earlier test could otherwise have used up the report.
TEST(DnsTimeoutReport, AnUnreadableSettingIsLoggedOnceWithTheTimeOutUsed) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "abc";
    query_a("host.example.com");
    query_a("other.example.com");
    ASSERT_EQ(machine.logged.size(), 1u);
    EXPECT_NE(machine.logged[0].find("\"DNSTimeout\""), std::string::npos) << machine.logged[0];
    EXPECT_NE(machine.logged[0].find("\"abc\""), std::string::npos) << machine.logged[0];
    // The unreadable "abc" falls back to 10000 ms, and the entry has to state that value.
    EXPECT_NE(machine.logged[0].find("10000 ms"), std::string::npos) << machine.logged[0];
  });
}

TEST(DnsTimeoutReport, ReadableSettingsAreNotLogged) {
  for (const char* setting : {"", "3000", "50", "0"}) {
    SCOPED_TRACE(setting);
    // Each setting gets its own thread; on a shared one, state left by the first question could
    // hide a report for a later setting.
    on_fresh_thread([&] {
      InstalledFakePlatform machine;
      machine.settings["Veltrane/DNSTimeout"] = setting;
      query_a("host.example.com");
      EXPECT_EQ(machine.logged, std::vector<std::string>{});
    });
  }
}

// The text comes from a file anyone with write access to it can fill: the
// entry shows it escaped and cut short, so it cannot forge further lines.
TEST(DnsTimeoutReport, TheLoggedTextIsEscapedAndCutShort) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    // These 225 characters grow to 237 once the two line-break characters and the two quotes
    // become four characters each, so an entry below 250 with "x..." in it shows the cut fell
    // inside the run of x.
    machine.settings["Veltrane/DNSTimeout"] =
        "1\r\nkernel: forged \"entry\"" + std::string(200, 'x');
    query_a("host.example.com");
    ASSERT_EQ(machine.logged.size(), 1u);
    const std::string& entry = machine.logged[0];
    EXPECT_EQ(entry.find_first_of("\r\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("1\\x0d\\x0akernel: forged \\x22entry\\x22"), std::string::npos) << entry;
    EXPECT_NE(entry.find("x..."), std::string::npos) << entry;
    EXPECT_LT(entry.size(), 250u);
  });
}

TEST(ThreadTimeout, ReplacesTheSettingFromTheFirstQuestionOn) {
  struct Case {
    std::int32_t set_ms;
    int waited_ms;  // the wait counts in 10 ms steps
  };
  // Values below 100 are raised to 100, negative ones included, and 1234 is waited as 123 whole
  // steps, 1230 ms.
  const Case cases[] = {{300, 300}, {1234, 1230}, {50, 100}, {-1, 100}, {0, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set_ms);
    on_fresh_thread([&] {
      InstalledFakePlatform machine;
      // An unreadable text makes any read of the setting visible, since it would leave a log
      // entry.
      machine.settings["Veltrane/DNSTimeout"] = "abc";
      set_dns_timeout_ms(c.set_ms);
      query_a("host.example.com");
      EXPECT_EQ(machine.waited.count(), c.waited_ms);
      EXPECT_EQ(exchange_counters().timeouts, 1u);
      // The setting was never read, so there was nothing to report.
      EXPECT_EQ(machine.logged, std::vector<std::string>{});
    });
  }
}

TEST(ThreadTimeout, ChangesTheWaitAfterDiscoveryToo) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.settings["Veltrane/DNSTimeout"] = "3000";
    query_a("host.example.com");
    set_dns_timeout_ms(200);
    query_a("other.example.com");
    // The fake machine adds up its waits. Neither question is answered, so the first waits the
    // configured 3000 ms and the second the 200 ms set in between.
    EXPECT_EQ(machine.waited.count(), 3000 + 200);
  });
}

TEST(ResolverFacts, AreEmptyUntilTheFirstQuestionAndThenNameTheServerAsked) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.dns = {"192.0.2.53,192.0.2.54,", "corp.example.com"};
    machine.settings["Veltrane/DNSTimeout"] = "2500";
    // Asking for the facts does not itself read the configuration; the first question does, so the
    // facts are still blank here.
    ResolverFacts before = resolver_facts();
    EXPECT_EQ(before.first_name_server, "");
    EXPECT_EQ(before.dns_timeout_ms, 0);
    query_a("host.example.com");
    ResolverFacts after = resolver_facts();
    EXPECT_EQ(after.first_name_server, "192.0.2.53");
    EXPECT_EQ(after.local_domain, "corp.example.com");
    EXPECT_EQ(after.dns_timeout_ms, 2500);
  });
}

// With no server configured, the question is counted under no_server and the facts keep an empty
// name.
TEST(ResolverFacts, WithoutAServerNameNone) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.dns = {"", ""};
    query_a("host.example.com");
    EXPECT_EQ(resolver_facts().first_name_server, "");
    EXPECT_EQ(exchange_counters().no_server, 1u);
  });
}

// The Linux sources follow the same environment variables as the reads.
TEST(LinuxSources, NameTheFilesThatAreRead) {
  platform::LinuxPlatform machine;
  const char* resolv_conf = std::getenv("KALVORA_RESOLV_CONF");
  const char* settings_dir = std::getenv("KALVORA_SETTINGS_DIR");
  // Both variables must be set by whoever runs the test; going on with a null pointer would build
  // a std::string from it, which is undefined.
  ASSERT_NE(resolv_conf, nullptr);
  ASSERT_NE(settings_dir, nullptr);
  EXPECT_EQ(machine.configured_dns_source(), resolv_conf);
  EXPECT_EQ(machine.machine_settings_source("mailgate"),
            std::string(settings_dir) + "/mailgate.conf");
  // A root that is empty, consists of dots or contains a slash yields no source, so a name cannot
  // lead out of the settings directory. Even "a/b", which would stay below it, is refused.
  for (const char* root : {"", ".", "..", "../etc/passwd", "a/b"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(machine.machine_settings_source(root), "");
  }
}

}  // namespace
}  // namespace kalvora::resolver
