// Entry point of every test binary. Unless the lab has named its own name
// servers and settings, the component is pointed at an empty resolver
// configuration, so that no test can reach the machine's own resolver.

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  const std::string data_dir = KALVORA_TEST_DATA_DIR;
  setenv("KALVORA_RESOLV_CONF", (data_dir + "/lab/no-servers.resolv.conf").c_str(), 0);
  setenv("KALVORA_SETTINGS_DIR", (data_dir + "/lab/no-settings").c_str(), 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
