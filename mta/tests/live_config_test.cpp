#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/decision_log.h"
#include "engine/live_config.h"

namespace kalvora::mta {
namespace {

// A configuration file of the test's own, and the daemon's log lines on
// standard error while the test reloads it.
class Reload : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "kalvora_live_config_XXXXXX";
    const int fd = mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    close(fd);
    open_log("kalvora-test", LogTargets{false, true});
  }
  void TearDown() override {
    open_log("kalvora-test", LogTargets{});
    std::remove(path_.c_str());
  }

  void write(const std::string& text) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << text;
  }

  // The log of one reload.
  std::string reload(LiveConfig& live) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(live.reload());
    return testing::internal::GetCapturedStderr();
  }

  std::string path_;
};

// Under spawn(8) the policy service runs one worker whatever the file says;
// a reload of the same file changes nothing that needs a restart.
TEST_F(Reload, WarnsOnlyOfWhatTheFileChanged) {
  write("action_pass = pass\n");
  Config in_force = load_config(path_).config;
  in_force.workers = 1;
  LiveConfig live(path_, in_force);

  struct Step {
    const char* file;
    const char* warning;  // "" for none
  } steps[] = {
      {"action_pass = accept\n", ""},
      {"action_pass = accept\nworkers = 3\n", "reload: workers changed; it takes effect when the daemon restarts"},
      {"action_pass = pass\nworkers = 3\n", ""},
      {"action_pass = pass\nworkers = 3\nuser = nobody\n", "reload: user changed;"},
      {"action_pass = pass\nworkers = 3\nuser = nobody\nshared_cache_entries = 10\n",
       "reload: shared_cache_entries changed;"},
  };
  for (const Step& step : steps) {
    write(step.file);
    const std::string log = reload(live);
    EXPECT_NE(log.find("in force"), std::string::npos) << step.file << log;
    if (*step.warning != '\0') {
      EXPECT_NE(log.find(step.warning), std::string::npos) << step.file << log;
    } else {
      EXPECT_EQ(log.find("changed"), std::string::npos) << step.file << log;
    }
    // What a restart takes stays as it runs; the rest is the file's.
    EXPECT_EQ(live.current()->workers, 1u) << step.file;
    EXPECT_EQ(live.current()->user, in_force.user) << step.file;
    EXPECT_EQ(live.current()->shared_cache_entries, in_force.shared_cache_entries) << step.file;
  }
  EXPECT_EQ(live.current()->on_pass.kind, ActionKind::pass);
}

}  // namespace
}  // namespace kalvora::mta
