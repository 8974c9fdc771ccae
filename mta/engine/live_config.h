#pragma once
// The configuration in force in a running daemon, and its reload on SIGHUP:
// the file is read again whole; a file with any error is logged and the
// settings in force stay, so that a habitual `kill -HUP` or a log rotation
// never stops mail checking. Each decision and each answer takes one
// snapshot, so that a reload never mixes two configurations in one.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/config.h"

namespace kalvora::mta {

class LiveConfig {
 public:
  LiveConfig(std::string path, Config first);

  /// The settings in force; safe from any thread.
  std::shared_ptr<const Config> current() const;

  /// Reads the file again and puts it in force; false, with the settings
  /// in force kept, when it cannot be read or has errors. Either way the
  /// outcome goes to the log.
  bool reload();

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Config> current_;
};

/// The settings a running daemon reads only at start (its threads, its
/// user, its socket), by name, that differ between `before` and `after`.
std::vector<std::string> settings_needing_restart(const Config& before, const Config& after);

}  // namespace kalvora::mta
