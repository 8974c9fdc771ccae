// The tool's start with standard descriptors closed: each closed one is
// opened on /dev/null, so that no file or socket of the tool takes its
// number and receives what was meant for the terminal. Each case runs in a
// child process, whose descriptors it may close.

#include "standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace kalvora::cli {
namespace {

bool is_dev_null(int descriptor) {
  struct stat opened {};
  struct stat null {};
  return fstat(descriptor, &opened) == 0 && stat("/dev/null", &null) == 0 &&
         S_ISCHR(opened.st_mode) && opened.st_rdev == null.st_rdev;
}

// Runs the check in a child with `closed` closed first; its exit status
// tells the test which descriptors failed (bit d for descriptor d, bit 3
// when a new socket took a standard number).
int in_child_with_closed(const std::vector<int>& closed) {
  pid_t child = fork();
  if (child == 0) {
    for (int descriptor : closed) close(descriptor);
    reopen_closed_standard_descriptors();
    int failed = 0;
    for (int descriptor : closed)
      if (!is_dev_null(descriptor)) failed |= 1 << descriptor;
    int socket_descriptor = socket(AF_INET, SOCK_DGRAM, 0);
    if (socket_descriptor >= 0 && socket_descriptor <= 2) failed |= 1 << 3;
    _exit(failed);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
  const std::vector<std::vector<int>> cases = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}, {0, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    EXPECT_EQ(in_child_with_closed(closed), 0);
  }
}

TEST(StandardDescriptors, OpenOnesAreLeftAsTheyAre) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], 1);
    reopen_closed_standard_descriptors();
    _exit(write(1, "x", 1) == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe_ends[1]);
  char byte = 0;
  EXPECT_EQ(read(pipe_ends[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  close(pipe_ends[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace kalvora::cli
