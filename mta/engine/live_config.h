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
  /// `first` is what the daemon runs with. It may differ from the file in a
  /// setting read only at start, which the daemon fitted to how it was
  /// started: under spawn(8) the policy service serves its one connection
  /// with one worker, whatever workers= says.
  LiveConfig(std::string path, Config first);

  /// The settings in force; safe from any thread.
  std::shared_ptr<const Config> current() const;

  /// Reads the file again and puts it in force; false, with the settings
  /// in force kept, when it cannot be read or has errors. Either way the
  /// outcome goes to the log. The settings read only at start keep their
  /// values in force; one that the file changed since it was last read is
  /// named in a warning.
  bool reload();

 private:
  std::string path_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Config> current_;
  /// Reloads one at a time, and what the file said when last read, against
  /// which a reload tells what the file changed (the settings in force may
  /// differ from it by the daemon's own choice).
  std::mutex reload_mutex_;
  Config file_said_;
};

/// The settings a running daemon reads only at start (its threads, its
/// shared answer cache, its user, its socket), by name, that differ
/// between `before` and `after`.
std::vector<std::string> settings_needing_restart(const Config& before, const Config& after);

}  // namespace kalvora::mta
