/*
 * Picks the platform that serves the calling thread and reads files whole. A per-thread pointer
 * names the installed replacement, null meaning the machine's own. Scopes swap that pointer and
 * advance a per-thread change counter.
 */
#include "platform/platform.h"

#include <atomic>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include "platform/windows_platform.h"
#else
#include "platform/linux_platform.h"
#endif

namespace kalvora::platform {
namespace {

thread_local Platform* installed_platform = nullptr;
thread_local std::uint64_t platform_changes = 0;

#ifdef _WIN32
using MachinePlatform = WindowsPlatform;
#else
using MachinePlatform = LinuxPlatform;
#endif

}  // namespace

Platform& current() {
  if (installed_platform != nullptr) return *installed_platform;
  // Built once per thread, so its number differs between threads; network_identity() therefore
  // reports 0 instead.
  thread_local MachinePlatform machine_platform;
  return machine_platform;
}

std::uint64_t platform_epoch() { return platform_changes; }

std::uint64_t next_platform_number() {
  // Counts from 1: 0 names the machine's own network.
  static std::atomic<std::uint64_t> made{0};
  return made.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t network_identity() {
  return installed_platform == nullptr ? 0 : installed_platform->number();
}

// Scopes must end in reverse order, on their own thread, before the replacement dies.
ScopedPlatform::ScopedPlatform(Platform& replacement) : previous_(installed_platform) {
  installed_platform = &replacement;
  ++platform_changes;
}

ScopedPlatform::~ScopedPlatform() {
  installed_platform = previous_;
  // Counts up again instead of going back: 0, 1 inside, 2 afterwards.
  ++platform_changes;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // An empty file still gives an empty string.
  if (file.bad()) return std::nullopt;
  return text;
}

}  // namespace kalvora::platform
