// The machine facts the resolver discovers: the settings root from
// proxy.ini, the DNSTimeout setting, the server list and the parent domain,
// and the resolv.conf and settings-file sources of the Linux platform.

#include <gtest/gtest.h>

#include <unistd.h>
#include <sys/wait.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/component_file.h"
#include "platform/resolv_conf.h"
#include "platform/settings_file.h"
#include "resolver/settings.h"
#include "support/fake_platform.h"
#include "support/fresh_thread.h"
#include "support/case_name.h"

namespace kalvora::resolver {
namespace {

using testing::InstalledFakePlatform;
using testing::on_fresh_thread;

// Tables of text and expected results drive the parsers for proxy.ini, the time-out, resolv.conf,
// the settings file and the process's memory map, none of which needs a machine. Tests that fill
// the resolver's settings run on a fresh thread, and they must discover or build the settings
// before reading them back through resolver_settings(). What one parser produces is often
// another's input: the server text from resolv.conf has the comma-ended form that the server list
// splits. The last two tests leave the fakes and compare the component's path with real programs
// on disk.
struct RootNameCase {
  const char* label;
  std::string file_text;
  // An empty name is a valid result of the parser; the default is applied later, by
  // settings_root_name().
  std::string root_name;  // as the file gives it, "" when it gives none
};

class SettingsRootName : public ::testing::TestWithParam<RootNameCase> {};

TEST_P(SettingsRootName, IsTheTextAfterTheLastEqualsSign) {
  EXPECT_EQ(settings_root_name_from(GetParam().file_text), GetParam().root_name);
}

// In "a=first\r\nb = second\r\n" the text after the last equals sign is " second\r\n"; without its
// space and line end it is "second". Without an equals sign the whole text counts. Line ends are
// removed at the end only, so a line feed inside the name survives.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRootName,
    ::testing::Values(
        RootNameCase{"one_line_with_crlf", "root = mailgate\r\n", "mailgate"},
        RootNameCase{"last_equals_counts", "a=first\r\nb = second\r\n", "second"},
        RootNameCase{"no_equals_sign", "mailgate\r\n", "mailgate"},
        RootNameCase{"spaces_inside_are_removed", "root = mail gate", "mailgate"},
        RootNameCase{"lone_line_feed_stays", "root=mail\ngate", "mail\ngate"},
        // A file written on Linux ends its line with LF alone.
        RootNameCase{"trailing_line_feed_goes", "root=mailgate\n", "mailgate"},
        RootNameCase{"trailing_carriage_return_goes", "root=mailgate\r", "mailgate"},
        RootNameCase{"mixed_line_ends_go", "root = mailgate\n\r\n\n", "mailgate"},
        RootNameCase{"inner_line_feed_stays_trailing_goes", "root=mail\ngate\n", "mail\ngate"},
        RootNameCase{"nothing_after_equals", "root=\r\n", ""},
        RootNameCase{"empty_file", "", ""}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

TEST(SettingsRoot, DefaultsWhenProxyIniIsMissingOrEmpty) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    EXPECT_EQ(settings_root_name(), "Veltrane");
  });
  // A file that gives an empty name ends at the same default as a missing file. The separate
  // thread keeps the first case's result out of this one.
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.proxy_ini = "root=\r\n";
    EXPECT_EQ(settings_root_name(), "Veltrane");
  });
}

TEST(SettingsRoot, TimeOutIsReadUnderTheRootFromProxyIni) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    machine.proxy_ini = "root = mailgate\r\n";
    // Both roots hold a time-out, so a lookup under the default root would show up as 500 instead
    // of 3000.
    machine.settings["mailgate/DNSTimeout"] = "3000";
    machine.settings["Veltrane/DNSTimeout"] = "500";
    discover_name_servers();
    EXPECT_EQ(resolver_settings().dns_timeout_ms, 3000);
  });
}

TEST(SettingsRoot, TimeOutIsReadOnceOnly) {
  on_fresh_thread([] {
    InstalledFakePlatform machine;
    // With no servers to be found, a second discovery still must not read the time-out again.
    machine.dns.server_text = "";
    machine.settings["Veltrane/DNSTimeout"] = "3000";
    discover_name_servers();
    // Changing the setting between the two discoveries makes a second read visible: the result
    // would be 500.
    machine.settings["Veltrane/DNSTimeout"] = "500";
    discover_name_servers();
    EXPECT_EQ(resolver_settings().dns_timeout_ms, 3000);
  });
}

struct TimeoutCase {
  const char* setting;
  std::int32_t milliseconds;
};

class DnsTimeoutSetting : public ::testing::TestWithParam<TimeoutCase> {};

TEST_P(DnsTimeoutSetting, ConvertsToMillisecondsWithinLimits) {
  EXPECT_EQ(dns_timeout_from_setting(GetParam().setting), GetParam().milliseconds);
}

// Empty text, zero and anything that is not a whole number give the default of 10000, so "12ms" is
// not read as 12. Other numbers are held between 100 and 2147483647: "-5" becomes 100, although
// "0" means the default, and twenty nines stop at the upper limit. Surrounding spaces and a plus
// sign are accepted.
INSTANTIATE_TEST_SUITE_P(Cases, DnsTimeoutSetting,
                         ::testing::Values(TimeoutCase{"", 10000}, TimeoutCase{"0", 10000},
                                           TimeoutCase{"soon", 10000}, TimeoutCase{"12ms", 10000},
                                           TimeoutCase{"1.5", 10000}, TimeoutCase{"-", 10000},
                                           TimeoutCase{"50", 100}, TimeoutCase{"-5", 100},
                                           TimeoutCase{"99", 100}, TimeoutCase{"100", 100},
                                           TimeoutCase{"3000", 3000}, TimeoutCase{" 3000 ", 3000},
                                           TimeoutCase{"+250", 250},
                                           TimeoutCase{"2147483647", 2147483647},
                                           TimeoutCase{"99999999999999999999", 2147483647}),
    kalvora::test::named_by([](const TimeoutCase& c) { return std::string(std::string("setting ") + c.setting); }));

struct ServerListCase {
  const char* label;
  std::string server_text;
  std::vector<std::string> servers;
};

class ServerList : public ::testing::TestWithParam<ServerListCase> {};

TEST_P(ServerList, SplitsAtSpacesAndCommas) {
  on_fresh_thread([&] {
    // The texts are passed in directly, so no fake platform is needed.
    build_resolver_settings(GetParam().server_text, "");
    const ResolverSettings& settings = resolver_settings();
    EXPECT_EQ(settings.name_servers, GetParam().servers);
    // The count is kept beside the list and must match it, with empty entries counted too.
    EXPECT_EQ(settings.name_server_count, static_cast<std::int32_t>(GetParam().servers.size()));
  });
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerList,
    ::testing::Values(
        ServerListCase{"separated_by_a_space", "10.0.0.1 10.0.0.2", {"10.0.0.1", "10.0.0.2"}},
        ServerListCase{"comma_and_trailing_comma", "10.0.0.1,10.0.0.2,", {"10.0.0.1", "10.0.0.2"}},
        ServerListCase{"comma_and_space_leave_an_empty_entry", "10.0.0.1, 10.0.0.2",
                       {"10.0.0.1", "", "10.0.0.2"}},
        ServerListCase{"only_one_trailing_comma_goes", "10.0.0.1,,", {"10.0.0.1", ""}},
        ServerListCase{"empty_text_gives_no_entry", "", {}},
        ServerListCase{"lone_comma_gives_no_entry", ",", {}}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct ParentDomainCase {
  std::string domain;
  std::string parent;
};

class ParentDomain : public ::testing::TestWithParam<ParentDomainCase> {};

TEST_P(ParentDomain, IsTheLastTwoLabels) {
  on_fresh_thread([&] {
    build_resolver_settings("10.0.0.1,", GetParam().domain);
    EXPECT_EQ(resolver_settings().local_domain, GetParam().domain);
    EXPECT_EQ(resolver_settings().local_parent_domain, GetParam().parent);
  });
}

// A domain of two labels is its own parent, and so is one with fewer, so the parent is empty only
// for an empty domain.
INSTANTIATE_TEST_SUITE_P(Cases, ParentDomain,
                         ::testing::Values(ParentDomainCase{"corp.example.com", "example.com"},
                                           ParentDomainCase{"example.com", "example.com"},
                                           ParentDomainCase{"localnet", "localnet"},
                                           ParentDomainCase{"", ""}),
    kalvora::test::named_by([](const ParentDomainCase& c) { return std::string(c.domain); }));

// --- Linux sources -------------------------------------------------------

struct ResolvConfCase {
  const char* label;
  std::string file_text;
  // The cases fill this in only where the file names no domain, to show the fallback.
  std::string host_name;
  std::string server_text;
  std::string domain;
};

class ResolvConf : public ::testing::TestWithParam<ResolvConfCase> {};

TEST_P(ResolvConf, GivesIpv4ServersInOrderAndTheDomain) {
  platform::ConfiguredDns dns = platform::parse_resolv_conf(GetParam().file_text, GetParam().host_name);
  EXPECT_EQ(dns.server_text, GetParam().server_text);
  EXPECT_EQ(dns.domain, GetParam().domain);
}

// Every accepted server is followed by a comma, the last one too. From the host name the first
// label is dropped, so mail.corp.example.com gives corp.example.com, while "mail" has nothing left
// to give.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvConf,
    ::testing::Values(
        ResolvConfCase{"servers_in_file_order",
                       "nameserver 192.0.2.1\nnameserver 192.0.2.2\ndomain corp.example.com\n", "",
                       "192.0.2.1,192.0.2.2,", "corp.example.com"},
        ResolvConfCase{"ipv6_servers_skipped", "nameserver 2001:db8::1\nnameserver 192.0.2.3\n",
                       "", "192.0.2.3,", ""},
        ResolvConfCase{"comments_and_tabs", "# nameserver 192.0.2.9\n; x\nnameserver\t192.0.2.4 \n",
                       "", "192.0.2.4,", ""},
        ResolvConfCase{"search_gives_its_first_entry",
                       "nameserver 192.0.2.1\nsearch lab.example.org example.org\n", "",
                       "192.0.2.1,", "lab.example.org"},
        // As in the C library, the last "domain" or "search" line wins.
        ResolvConfCase{"domain_after_search_wins",
                       "search other.example\ndomain corp.example.com\n", "", "", "corp.example.com"},
        ResolvConfCase{"search_after_domain_wins",
                       "domain corp.example.com\nsearch lab.example.org example.org\n", "", "",
                       "lab.example.org"},
        ResolvConfCase{"host_name_gives_the_domain", "nameserver 192.0.2.1\n",
                       "mail.corp.example.com", "192.0.2.1,", "corp.example.com"},
        ResolvConfCase{"host_name_without_a_dot", "", "mail", "", ""},
        ResolvConfCase{"crlf_line_ends", "nameserver 192.0.2.1\r\ndomain a.example\r\n", "",
                       "192.0.2.1,", "a.example"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

struct SettingsFileCase {
  const char* label;
  std::string file_text;
  std::string name;
  // No value means that no line has the name; an empty string means that a line has it with
  // nothing after the equals sign.
  std::optional<std::string> value;
};

class SettingsFile : public ::testing::TestWithParam<SettingsFileCase> {};

TEST_P(SettingsFile, GivesTheTextAfterTheFirstEqualsOfTheFirstMatchingLine) {
  EXPECT_EQ(platform::find_setting(GetParam().file_text, GetParam().name), GetParam().value);
}

// The first equals sign divides name from value, so "Key=a=b" gives "a=b"; the root name in
// proxy.ini is taken after the last one instead. Names match in any case, and the first matching
// line wins.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(SettingsFileCase{"plain", "DNSTimeout=3000\n", "DNSTimeout", "3000"},
                      SettingsFileCase{"name_in_other_case", "dnstimeout=250\n", "DNSTimeout", "250"},
                      SettingsFileCase{"first_line_wins", "DNSTimeout=1\nDNSTimeout=2\n",
                                       "DNSTimeout", "1"},
                      SettingsFileCase{"value_keeps_later_equals", "Key=a=b\n", "Key", "a=b"},
                      SettingsFileCase{"crlf_removed", "DNSTimeout=3000\r\n", "DNSTimeout", "3000"},
                      SettingsFileCase{"empty_value", "DNSTimeout=\n", "DNSTimeout", ""},
                      SettingsFileCase{"missing", "Other=1\n", "DNSTimeout", std::nullopt},
                      SettingsFileCase{"last_line_without_line_end", "A=1\nDNSTimeout=7",
                                       "DNSTimeout", "7"}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

// --- The component's own file ---------------------------------------------

const char* const sample_maps =
    "55d0c0a00000-55d0c0a21000 r--p 00000000 08:01 131 /usr/sbin/mailgate\n"
    "7f1c2a000000-7f1c2a021000 r-xp 00021000 08:01 4711 "
    "/usr/lib/x86_64-linux-gnu/libkalvora.so.0.1.0\n"
    "7f1c2a021000-7f1c2a030000 rw-p 00000000 00:00 0 \n"
    "7f1c2b000000-7f1c2b001000 r--p 00000000 08:01 99 /opt/mail gate/lib/libkalvora.so\n"
    "7f1c2c000000-7f1c2c001000 r--p 00000000 08:01 98 /opt/old/libkalvora.so (deleted)\n"
    "7ffd1a000000-7ffd1a021000 rw-p 00000000 00:00 0                          [stack]\n";

struct MappingCase {
  const char* label;
  std::uintptr_t address;
  // Empty when the address lies in no mapping or in one without a file behind it.
  std::optional<std::string> path;
};

class MappedFile : public ::testing::TestWithParam<MappingCase> {};

TEST_P(MappedFile, IsTheKernelsPathOfTheMappingThatHoldsTheAddress) {
  EXPECT_EQ(platform::file_mapped_at(sample_maps, GetParam().address), GetParam().path);
}

// A range includes its start but not its end: 0x7f1c2a000000 belongs to the library, while
// 0x7f1c2a021000 already falls in the next mapping, which has no path. The path runs to the end of
// the line, spaces included, less the kernel's " (deleted)" mark. "[stack]" is a label and not a
// file.
INSTANTIATE_TEST_SUITE_P(
    Cases, MappedFile,
    ::testing::Values(
        MappingCase{"program", 0x55d0c0a00010, "/usr/sbin/mailgate"},
        MappingCase{"shared_object", 0x7f1c2a000000, "/usr/lib/x86_64-linux-gnu/libkalvora.so.0.1.0"},
        MappingCase{"end_is_outside", 0x7f1c2a021000, std::nullopt},
        MappingCase{"path_with_a_space", 0x7f1c2b000800, "/opt/mail gate/lib/libkalvora.so"},
        MappingCase{"replaced_file", 0x7f1c2c000000, "/opt/old/libkalvora.so"},
        MappingCase{"stack", 0x7ffd1a000100, std::nullopt},
        MappingCase{"unmapped", 0x1000, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.label); });

std::string real_program_path() {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path);
  // readlink writes no terminating null, so the string is built from the returned length. A
  // failure returns -1 and gives an empty path.
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// The component is linked into this test program, so its code is mapped from the same file that
// /proc/self/exe names.
TEST(ComponentFile, LinkedIntoTheProgramIsTheProgramItself) {
  EXPECT_EQ(platform::component_file_path(), real_program_path());
}

// A program started through PATH has an argv[0] without a folder; the
// component's file must not then be looked for in the current directory,
// where anyone who can write there could place a proxy.ini.
TEST(ComponentFile, DoesNotDependOnArgvZeroOrTheCurrentDirectory) {
  // This path has to be absolute, because the child changes its directory before it starts the
  // probe.
  const std::string probe = KALVORA_COMPONENT_FILE_PROBE;
  // The process number keeps test runs going on at the same time from sharing an output file.
  std::string output = std::filesystem::temp_directory_path() /
                       ("kalvora-probe-" + std::to_string(getpid()) + ".out");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Standard output is redirected before execv so that the probe inherits it. Code 126 marks a
    // failed preparation and 127 a failed start. _exit leaves without running the parent's exit
    // handlers or flushing its copied buffers.
    if (chdir("/") != 0 || freopen(output.c_str(), "w", stdout) == nullptr) _exit(126);
    // execv finds the program by its first argument, so argv[0] can be a bare name that says
    // nothing about the folder.
    char* const argv[] = {const_cast<char*>("component_file_probe"), nullptr};
    execv(probe.c_str(), argv);
    _exit(127);
  }
  int status = 0;
  // The output is complete only once the child has ended, so the wait comes before the read.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::string printed;
  {
    // The inner block closes the file before it is removed.
    std::ifstream in(output);
    std::getline(in, printed);
  }
  std::filesystem::remove(output);
  // canonical resolves symbolic links, as the kernel does in the paths it reports, so both sides
  // name the same file.
  EXPECT_EQ(printed, std::filesystem::canonical(probe).string());
}

}  // namespace
}  // namespace kalvora::resolver
