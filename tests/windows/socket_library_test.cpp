// GetIPAddress and the start-up of the socket library beneath it (Windows
// Sockets on Windows): a start-up that fails gives its message and no
// lookup; every start-up that succeeds is released once, on every path.

#include <gtest/gtest.h>

#include <string>

#include "netutil/host_address.h"
#include "support/fake_platform.h"

namespace kalvora::testing {
namespace {

// Runs GetIPAddress against a fake platform that counts starts and releases and can be told to
// refuse the start. Each table row gets its own fake, so the counters begin at zero and no row
// affects another. The fake is installed for one pass of the loop, after which the address, the
// message and both counters are compared with the row.
class CountingSocketLibrary : public FakePlatform {
 public:
  std::optional<std::string> start_failure;
  int starts = 0;
  int releases = 0;

  bool start_socket_library(std::string& message) override {
    ++starts;
    if (!start_failure) return true;
    message = *start_failure;
    return false;
  }
  void release_socket_library() override { ++releases; }
};

TEST(SocketLibrary, GetIPAddressStartsAndReleasesItOncePerCall) {
  struct Case {
    const char* label;
    std::optional<std::string> start_failure;
    std::string host;
    std::string address;
    std::string serrmsg;
    int releases;
  };
  const std::string not_responding = "The 32-bit Windows Socket is not responding.";
  const std::string unknown_host =
      "Windows Sockets error -2 has occurred. Unable to successfully get Host Name.\r\n";
  // The last number is the expected releases: 0 after a refused start, which leaves nothing to
  // release, but 1 for the unknown host, whose start had succeeded.
  const Case cases[] = {
      {"a known host", {}, "relay.example.net", "198.51.100.7", "kept", 1},
      {"an unknown host", {}, "gone.example.net", "", unknown_host, 1},
      {"a start-up that fails", not_responding, "relay.example.net", "", not_responding, 0},
      {"a start-up with too few sockets",
       "This application requires a minimum of 1 supported sockets.", "relay.example.net", "",
       "This application requires a minimum of 1 supported sockets.", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CountingSocketLibrary machine;
    machine.hosts["relay.example.net"] = {{198, 51, 100, 7}};
    machine.start_failure = c.start_failure;
    platform::ScopedPlatform scope(machine);
    // Seeded so that a success must leave the text alone and a failure must replace it, not append
    // to it.
    std::string serrmsg = "kept";
    EXPECT_EQ(netutil::GetIPAddress(c.host, serrmsg), c.address);
    EXPECT_EQ(serrmsg, c.serrmsg);
    EXPECT_EQ(machine.starts, 1);
    EXPECT_EQ(machine.releases, c.releases);
  }
}

}  // namespace
}  // namespace kalvora::testing
