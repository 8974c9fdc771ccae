// Prints where the component believes its own file is; the settings tests
// start it with an argv[0] that names no folder.

#include <cstdio>

#include "platform/component_file.h"

int main() {
  auto path = kalvora::platform::component_file_path();
  if (!path) return 1;
  std::printf("%s\n", path->c_str());
  return 0;
}
