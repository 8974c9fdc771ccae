#include "engine/live_config.h"

#include <syslog.h>

#include "engine/decision_log.h"
#include "engine/safe_text.h"

namespace kalvora::mta {

namespace {

// What the file says now; `fallback` when it cannot be read.
Config file_or(const std::string& path, const Config& fallback) {
  ConfigResult loaded = load_config(path);
  return loaded.errors.empty() ? std::move(loaded.config) : fallback;
}

// Calls visit(name, member) for each setting a running daemon reads only
// at start: its threads, its one answer cache, its user and its socket.
template <typename Visit>
void for_each_start_setting(Visit&& visit) {
  visit("workers", &Config::workers);
  // One cache serves the daemon from its start.
  visit("shared_cache_entries", &Config::shared_cache_entries);
  visit("shared_cache_bytes", &Config::shared_cache_bytes);
  visit("user", &Config::user);
  visit("group", &Config::group);
  visit("socket_owner", &Config::socket_owner);
  visit("socket_group", &Config::socket_group);
  visit("socket_mode", &Config::socket_mode);
  // The milter's listening socket is made once.
  visit("max_pending_connections", &Config::max_pending_connections);
}

// `next` with the start-only settings of `in_force`: they stay what runs.
Config with_start_settings_of(const Config& in_force, Config next) {
  for_each_start_setting([&](const char*, auto member) { next.*member = in_force.*member; });
  return next;
}

}  // namespace

LiveConfig::LiveConfig(std::string path, Config first)
    : path_(std::move(path)),
      current_(std::make_shared<const Config>(first)),
      file_said_(file_or(path_, first)) {}

std::shared_ptr<const Config> LiveConfig::current() const {
  const std::lock_guard lock(mutex_);
  return current_;
}

bool LiveConfig::reload() {
  const std::lock_guard reloading(reload_mutex_);
  ConfigResult loaded = load_config(path_);
  if (!loaded.errors.empty()) {
    for (const auto& error : loaded.errors) log_line(LOG_ERR, "reload: " + log_value(path_) + ": " + error);
    log_line(LOG_ERR, "reload: the configuration in force is kept");
    return false;
  }
  for (const auto& name : settings_needing_restart(file_said_, loaded.config)) {
    log_line(LOG_WARNING, "reload: " + name + " changed; it takes effect when the daemon restarts");
  }
  file_said_ = loaded.config;
  auto next = std::make_shared<const Config>(with_start_settings_of(*current(), std::move(loaded.config)));
  {
    const std::lock_guard lock(mutex_);
    current_ = std::move(next);
  }
  log_line(LOG_INFO, "reload: configuration " + log_value(path_) + " in force");
  return true;
}

std::vector<std::string> settings_needing_restart(const Config& before, const Config& after) {
  std::vector<std::string> changed;
  for_each_start_setting([&](const char* name, auto member) {
    if (before.*member != after.*member) changed.emplace_back(name);
  });
  return changed;
}

}  // namespace kalvora::mta
