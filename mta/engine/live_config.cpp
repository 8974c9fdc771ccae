#include "engine/live_config.h"

#include <syslog.h>

#include "engine/decision_log.h"
#include "engine/safe_text.h"

namespace kalvora::mta {

LiveConfig::LiveConfig(std::string path, Config first)
    : path_(std::move(path)), current_(std::make_shared<const Config>(std::move(first))) {}

std::shared_ptr<const Config> LiveConfig::current() const {
  const std::lock_guard lock(mutex_);
  return current_;
}

bool LiveConfig::reload() {
  ConfigResult loaded = load_config(path_);
  if (!loaded.errors.empty()) {
    for (const auto& error : loaded.errors) log_line(LOG_ERR, "reload: " + log_value(path_) + ": " + error);
    log_line(LOG_ERR, "reload: the configuration in force is kept");
    return false;
  }
  auto next = std::make_shared<const Config>(std::move(loaded.config));
  const auto before = current();
  for (const auto& name : settings_needing_restart(*before, *next)) {
    log_line(LOG_WARNING, "reload: " + name + " changed; it takes effect when the daemon restarts");
  }
  {
    const std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }
  log_line(LOG_INFO, "reload: configuration " + log_value(path_) + " in force");
  return true;
}

std::vector<std::string> settings_needing_restart(const Config& before, const Config& after) {
  std::vector<std::string> changed;
  const auto note = [&changed](bool differs, const char* name) {
    if (differs) changed.emplace_back(name);
  };
  note(before.workers != after.workers, "workers");
  // One cache serves the daemon from its start.
  note(before.shared_cache_entries != after.shared_cache_entries, "shared_cache_entries");
  note(before.shared_cache_bytes != after.shared_cache_bytes, "shared_cache_bytes");
  note(before.user != after.user, "user");
  note(before.group != after.group, "group");
  note(before.socket_owner != after.socket_owner, "socket_owner");
  note(before.socket_group != after.socket_group, "socket_group");
  note(before.socket_mode != after.socket_mode, "socket_mode");
  return changed;
}

}  // namespace kalvora::mta
