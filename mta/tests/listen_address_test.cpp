/*
 * Checks parse_listen_address from both sides: notations it must accept, with the parts it should
 * extract, and texts it must refuse, with a reason. Two tables drive two parameterized tests. The
 * function returns a value that tests false on refusal and writes the reason into a string passed
 * by the caller, so the first test prints that string on failure and the second searches it.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/daemon.h"
#include "support/case_name.h"

namespace kalvora::mta {
namespace {

using kalvora::test::PrintTo;

// One accepted text and the parts expected from it. The port of 0 in the unix rows is a filler and
// is not compared.
struct AddressCase {
  const char* name;
  const char* text;
  bool is_unix;
  const char* host;  ///< or the path of a unix socket
  int port;
};

class ListenAddressAccepted : public testing::TestWithParam<AddressCase> {};

TEST_P(ListenAddressAccepted, ReadsHostPortOrPath) {
  const AddressCase& c = GetParam();
  std::string error;
  const auto address = parse_listen_address(c.text, error);
  // The address is dereferenced below, so a refusal has to end the test here.
  ASSERT_TRUE(address) << error;
  EXPECT_EQ(address->is_unix, c.is_unix);
  if (c.is_unix) {
    EXPECT_EQ(address->path, c.host);
  } else {
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
  }
}

// Our own notation and libmilter's, which every milter's documentation uses.
INSTANTIATE_TEST_SUITE_P(
    Forms, ListenAddressAccepted,
    testing::Values(AddressCase{"inet_host_port", "inet:127.0.0.1:10040", false, "127.0.0.1", 10040},
                    AddressCase{"bare_host_port", "127.0.0.1:10040", false, "127.0.0.1", 10040},
                    AddressCase{"every_address", "inet::10040", false, "", 10040},
                    AddressCase{"bracketed_ipv6", "inet:[::1]:10041", false, "::1", 10041},
                    AddressCase{"milter_port_at_host", "inet:10041@127.0.0.1", false, "127.0.0.1", 10041},
                    AddressCase{"milter_port_alone", "inet:10041", false, "", 10041},
                    AddressCase{"milter_ipv6", "inet6:10041@::1", false, "::1", 10041},
                    AddressCase{"highest_port", "inet:127.0.0.1:65535", false, "127.0.0.1", 65535},
                    AddressCase{"unix_path", "unix:/var/spool/postfix/private/kalvora", true,
                                "/var/spool/postfix/private/kalvora", 0},
                    AddressCase{"milter_local_path", "local:/run/kalvora/milter.sock", true,
                                "/run/kalvora/milter.sock", 0}),
    kalvora::test::CaseName());

// One refused text and a fragment of the reason expected for it. The port range is checked in both
// notations, a host must be a literal address rather than a name, and inet6 does not take an IPv4
// address.
struct RefusedCase {
  const char* name;
  const char* text;
  const char* error_part;
};

class ListenAddressRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(ListenAddressRefused, SaysWhy) {
  // A fresh string for each row, so the fragment found below can come only from this call.
  std::string error;
  EXPECT_FALSE(parse_listen_address(GetParam().text, error));
  EXPECT_NE(error.find(GetParam().error_part), std::string::npos) << error;
}

// A port out of range must not become some other port the kernel picks.
INSTANTIATE_TEST_SUITE_P(
    Table, ListenAddressRefused,
    testing::Values(RefusedCase{"port_above_65535", "inet:127.0.0.1:99999", "1 to 65535"},
                    RefusedCase{"port_zero", "inet:127.0.0.1:0", "1 to 65535"},
                    RefusedCase{"port_missing", "inet:127.0.0.1:", "1 to 65535"},
                    RefusedCase{"port_not_a_number", "inet:127.0.0.1:smtp", "1 to 65535"},
                    RefusedCase{"milter_port_above_65535", "inet:70000@127.0.0.1", "1 to 65535"},
                    RefusedCase{"host_name", "inet:localhost:10040", "IPv4 or IPv6 address"},
                    RefusedCase{"no_port_at_all", "127.0.0.1", "expected"},
                    RefusedCase{"inet6_with_ipv4", "inet6:10041@127.0.0.1", "IPv6"},
                    RefusedCase{"unix_empty_path", "unix:", "path of a unix socket"},
                    RefusedCase{"unix_path_too_long", "unix:/var/spool/postfix/private/"
                                                      "kalvora-with-a-name-long-enough-to-pass-the-hundred-"
                                                      "and-eight-bytes-of-sun-path-that-linux-allows.sock",
                                "path of a unix socket"}),
    kalvora::test::CaseName());

}  // namespace
}  // namespace kalvora::mta
