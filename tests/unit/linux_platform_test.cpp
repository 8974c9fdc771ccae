// The Linux platform's own guarantees, on the real machine without any
// network traffic: sockets never take descriptors 0 to 2, and host-name
// lookups of dotted quads go through the bounded asynchronous resolver.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/linux_platform.h"

namespace kalvora::platform {
namespace {

// A host that runs with its standard streams closed: the child of a fork
// closes them, opens one socket of each kind, and exits with what it found.
// The caches compare TTLs set with now() against coarse_now(): both must
// read one clock, the coarse one at most a tick behind.
TEST(LinuxPlatform, CoarseClockIsTheSteadyClockAtMostATickBehind) {
  LinuxPlatform machine;
  for (int round = 0; round < 100; ++round) {
    auto before = machine.now();
    auto coarse = machine.coarse_now();
    auto after = machine.now();
    EXPECT_LE(coarse, after);
    EXPECT_GT(coarse, before - std::chrono::milliseconds(50));
  }
}

TEST(LinuxPlatform, SocketsAreNeverOnTheStandardDescriptors) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    LinuxPlatform machine;
    auto datagram_socket = machine.open_udp_socket();
    auto stream = machine.open_tcp_stream();
    int status = 0;
    if (!datagram_socket || !stream) status |= 1;
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
      if (::fcntl(descriptor, F_GETFD) != -1) status |= 2;
    }
    ::_exit(status);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no socket, 2: a socket on descriptor 0, 1 or 2";
}

TEST(LinuxPlatform, DottedQuadIsLookedUpWithinTheTimeOut) {
  LinuxPlatform machine;
  HostLookup lookup = machine.lookup_host_ipv4("192.0.2.77", std::chrono::milliseconds(1000));
  ASSERT_TRUE(lookup.address);
  EXPECT_EQ(netutil::format_dotted_quad(*lookup.address), "192.0.2.77");
  EXPECT_FALSE(lookup.timed_out);
  // No time at all: the lookup may have ended at once, or be given up.
  HostLookup hurried = machine.lookup_host_ipv4("192.0.2.78", std::chrono::milliseconds(0));
  EXPECT_TRUE(hurried.address || hurried.timed_out);
}

}  // namespace
}  // namespace kalvora::platform
