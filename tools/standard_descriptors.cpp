#include "standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kalvora::cli {
namespace {

bool is_closed(int descriptor) { return fcntl(descriptor, F_GETFD) == -1 && errno == EBADF; }

void reopen_on_null(int descriptor) {
  int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
  if (opened < 0 || opened == descriptor) return;
  // The lower descriptors are open, so open() takes the lowest free number,
  // which is this one; should it not, the copy goes where it belongs.
  dup2(opened, descriptor);
  close(opened);
}

}  // namespace

void reopen_closed_standard_descriptors() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (is_closed(descriptor)) reopen_on_null(descriptor);
  }
}

}  // namespace kalvora::cli
